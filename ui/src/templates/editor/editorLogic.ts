// The template editor's pure helpers: its working tags, the compile order, adding and pasting.
import type { PromptTemplateTag } from "../../ipc";
import { categoryGroupKey, parsePromptText, sortByPriority } from "../logic/promptTemplateLogic";

export interface EditorTag {
  id: string;
  text: string;
  category?: string;
  translation?: string;
}

export function editorTagsFromTemplate(tags: readonly PromptTemplateTag[]): EditorTag[] {
  return tags.map((tag) => {
    const editorTag: EditorTag = { id: crypto.randomUUID(), text: tag.text };
    if (tag.category !== null && tag.category !== undefined) editorTag.category = tag.category;
    if (tag.translation !== null && tag.translation !== undefined) editorTag.translation = tag.translation;
    return editorTag;
  });
}

export function templateTagsFromEditor(tags: readonly EditorTag[]): PromptTemplateTag[] {
  return tags.map((tag) => ({ text: tag.text, category: tag.category ?? null, translation: tag.translation ?? null }));
}

/** Groups by category, groups by priority tier, flattened: the compile order. */
export const sortTagsByPriority = (tags: readonly EditorTag[]): EditorTag[] => sortByPriority(tags);

/** Right after the last tag of the same category (no category and "" are one), else at the end. */
export function insertAfterCategory(tags: readonly EditorTag[], tag: EditorTag): EditorTag[] {
  const key = categoryGroupKey(tag.category);
  let last = -1;
  tags.forEach((entry, index) => {
    if (categoryGroupKey(entry.category) === key) last = index;
  });
  if (last < 0) return [...tags, tag];
  return [...tags.slice(0, last + 1), tag, ...tags.slice(last + 1)];
}

/** Pasted prompt text as new tags without category at the end. */
export function appendPastedTags(tags: readonly EditorTag[], text: string): { tags: EditorTag[]; added: number } {
  const pasted = parsePromptText(text).map((piece) => ({ id: crypto.randomUUID(), text: piece }));
  return { tags: [...tags, ...pasted], added: pasted.length };
}
