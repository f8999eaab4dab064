// The pure rules on tag texts that templates and the prompt basket share: "{name}" placeholders,
// variable slots, titles, pasted prompt text, the compile order and the compiled prompt.
import type { PromptTemplateTag } from "../../ipc";
import { TAG_WHITESPACE_RUN } from "../../analysis/parseChunkKeywords";
import { categoryPriorityTier } from "../../library/categories";

export interface BasketItem {
  id: string;
  /** As given, not trimmed; may be a slot or hold inline placeholders. */
  text: string;
  category?: string;
}

export type WordJoiner = "space" | "underscore" | "hyphen";
export type LoadMode = "append" | "overwrite";
/** Values by slot name; slot names are the user's text, so the record has no prototype. */
export type VariableValues = Readonly<Record<string, string>>;

/** The group key of items without a category. */
export const OTHER_CATEGORY = "OTHER";
export const DEFAULT_TEMPLATE_TITLE = "New Template";
export const CATEGORY_ROW_PREFIX = "category-row:";

// "{", one or more characters other than braces, "}": "{{a}}" holds "{a}", "{a{b}}" holds "{b}".
const PLACEHOLDER = /\{([^{}]+)\}/g;
const SLOT = /^\{([^{}]+)\}$/;

const newId = () => crypto.randomUUID();

/** A slot's value by its own key only: no name ("constructor", "__proto__") finds a built-in. */
export const variableValue = (values: VariableValues | undefined, name: string): string | undefined =>
  values && Object.hasOwn(values, name) ? values[name] : undefined;

/** The given values merged left to right into a record without a prototype. */
export const variableValuesOf = (...parts: readonly VariableValues[]): VariableValues =>
  Object.assign(Object.create(null) as Record<string, string>, ...parts);

/** A slot's value trimmed, or null when it has none or a blank one. */
export const filledValue = (values: VariableValues | undefined, name: string): string | null => {
  const value = variableValue(values, name)?.trim() ?? "";
  return value === "" ? null : value;
};

/** Every distinct placeholder name, in order of first appearance; blank names name nothing. */
export function extractVariableNames(tags: readonly { text: string }[]): string[] {
  const names = new Set<string>();
  for (const tag of tags) {
    for (const match of tag.text.matchAll(PLACEHOLDER)) {
      const name = match[1].trim();
      if (name !== "") names.add(name);
    }
  }
  return [...names];
}

/** Copies of the tags with each placeholder whose value is not blank replaced by that value, trimmed. */
export function substituteVariables<T extends { text: string }>(tags: readonly T[], values: VariableValues): T[] {
  return tags.map((tag) => ({
    ...tag,
    text: tag.text.replace(PLACEHOLDER, (whole, inner: string) => filledValue(values, inner.trim()) ?? whole),
  }));
}

/** A tag whose trimmed text is exactly one placeholder. */
export function isVariableSlot(text: string): boolean {
  return SLOT.test(text.trim());
}

export function variableSlotName(text: string): string | null {
  const match = SLOT.exec(text.trim());
  return match ? match[1].trim() : null;
}

export interface VariableSegment {
  text: string;
  isVariable: boolean;
}

/** The text cut at its placeholders; a variable segment's text is the trimmed name. */
export function splitVariableSegments(text: string): VariableSegment[] {
  const segments: VariableSegment[] = [];
  let last = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    if (match.index > last) segments.push({ text: text.slice(last, match.index), isVariable: false });
    segments.push({ text: match[1].trim(), isVariable: true });
    last = match.index + match[0].length;
  }
  const rest = text.slice(last);
  if (rest !== "" || segments.length === 0) segments.push({ text: rest, isVariable: false });
  return segments;
}

/** The first three non-slot texts (all texts when every one is a slot), blanks dropped, joined by " · ". */
export function defaultTemplateTitle(items: readonly { text: string }[]): string {
  const plain = items.filter((item) => !isVariableSlot(item.text));
  const candidates = plain.length > 0 ? plain : items;
  const words = candidates
    .slice(0, 3)
    .map((item) => item.text.trim())
    .filter((text) => text !== "");
  return words.length > 0 ? words.join(" \u00b7 ") : DEFAULT_TEMPLATE_TITLE;
}

/**
 * The sample prompt text of the paste fields. It stays in English in every interface language:
 * it shows what the field takes, prompt words for an image model, like the tags analysis gives.
 */
export const EXAMPLE_PROMPT_TEXT = "cinematic portrait of {character}, golden hour lighting, 35mm lens, {mood}";

/** Comma-separated pieces, trimmed, empty ones dropped; braces are not special here. */
export function parsePromptText(text: string): string[] {
  return text
    .split(",")
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

/** The basket's comparison key of a tag. */
export const normalizeTagKey = (text: string): string => text.trim().toLowerCase();

export function mergeBasketItems(existing: readonly BasketItem[], incoming: readonly BasketItem[], mode: LoadMode): BasketItem[] {
  if (mode === "overwrite") return [...incoming];
  const present = new Set(existing.map((item) => normalizeTagKey(item.text)));
  return [...existing, ...incoming.filter((item) => !present.has(normalizeTagKey(item.text)))];
}

/** New basket items from a template; a slot always enters unfilled, its value travels apart. */
export function basketItemsFromTemplate(tags: readonly PromptTemplateTag[], values?: VariableValues | null): BasketItem[] {
  const filled = values ? substituteVariables(tags, values) : tags;
  return tags.map((tag, index) => {
    const item: BasketItem = { id: newId(), text: isVariableSlot(tag.text) ? tag.text : filled[index].text };
    if (tag.category !== null && tag.category !== undefined) item.category = tag.category;
    return item;
  });
}

export function templateTagsFromBasket(items: readonly BasketItem[], translations: ReadonlyMap<string, string>): PromptTemplateTag[] {
  return items.map((item) => ({
    text: item.text,
    category: item.category ?? null,
    translation: translations.get(normalizeTagKey(item.text)) ?? null,
  }));
}

/** An item's group: its category, or OTHER when it has none or an empty one. */
export const categoryGroupKey = (category: string | null | undefined): string => (category ? category : OTHER_CATEGORY);

export interface CategoryGroup<T> {
  category: string;
  items: T[];
}

/** Groups in order of their first item; items keep their order. */
export function groupByCategory<T extends { category?: string | null }>(items: readonly T[]): CategoryGroup<T>[] {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const key = categoryGroupKey(item.category);
    const list = groups.get(key);
    if (list) list.push(item);
    else groups.set(key, [item]);
  }
  return [...groups].map(([category, list]) => ({ category, items: list }));
}

/** Stable sort by priority tier: groups of one tier keep their order. */
export function sortGroupsByPriority<G extends { category: string }>(groups: readonly G[]): G[] {
  return groups
    .map((group, index) => ({ group, index, tier: categoryPriorityTier(group.category) }))
    .sort((a, b) => a.tier - b.tier || a.index - b.index)
    .map((entry) => entry.group);
}

export function normalizeTagWhitespace(text: string): string {
  return text.replace(TAG_WHITESPACE_RUN, " ").replace(/^ | $/g, "");
}

export function applyWordJoiner(text: string, joiner: WordJoiner): string {
  if (joiner === "space") return text;
  return text.replace(TAG_WHITESPACE_RUN, joiner === "underscore" ? "_" : "-");
}

export interface CompileEntry {
  text: string;
  isActive: boolean;
}

export interface DisplayEntry extends CompileEntry {
  translation?: string | null;
  isVariable: boolean;
  isFilled: boolean;
}

export interface DisplayTag {
  text: string;
  translation?: string | null;
  isVariable: boolean;
  isFilled: boolean;
}

function compiledTexts<E extends CompileEntry>(entries: readonly E[], joiner: WordJoiner): { entry: E; text: string }[] {
  return entries
    .filter((entry) => entry.isActive)
    .map((entry) => ({ entry, normal: normalizeTagWhitespace(entry.text) }))
    .filter(({ normal }) => normal !== "")
    .map(({ entry, normal }) => ({ entry, text: applyWordJoiner(normal, joiner) }));
}

/** Active, non-blank texts, whitespace normalised and joined, separated by ", "; duplicates stay. */
export function compilePrompt(entries: readonly CompileEntry[], joiner: WordJoiner): string {
  return compiledTexts(entries, joiner)
    .map(({ text }) => text)
    .join(", ");
}

export function compileDisplayTags(entries: readonly DisplayEntry[], joiner: WordJoiner): DisplayTag[] {
  return compiledTexts(entries, joiner).map(({ entry, text }) => ({
    text,
    translation: entry.translation,
    isVariable: entry.isVariable,
    isFilled: entry.isFilled,
  }));
}

/** Items in compile order: groups by tier, items in basket order inside each group. */
export function sortByPriority<T extends { category?: string | null }>(items: readonly T[]): T[] {
  return sortGroupsByPriority(groupByCategory(items)).flatMap((group) => group.items);
}

/**
 * The part of the basket's compile that does not depend on variable values: per item in compile
 * order, its finished text, or for a whole-tag slot its name and its own text as the fallback.
 */
export interface BasketCompilePart {
  text: string;
  slot: string | null;
}

export function prepareBasketCompile(items: readonly BasketItem[], joiner: WordJoiner): BasketCompilePart[] {
  return sortByPriority(items).map((item) => {
    const normal = normalizeTagWhitespace(item.text);
    return { text: normal === "" ? "" : applyWordJoiner(normal, joiner), slot: variableSlotName(item.text) };
  });
}

/** The compiled prompt from prepared parts: slots with a non-blank value stand for that value. */
export function fillBasketCompile(parts: readonly BasketCompilePart[], values: VariableValues, joiner: WordJoiner): string {
  const texts: string[] = [];
  for (const part of parts) {
    const value = part.slot ? filledValue(values, part.slot) : null;
    const text = value === null ? part.text : applyWordJoiner(normalizeTagWhitespace(value), joiner);
    if (text !== "") texts.push(text);
  }
  return texts.join(", ");
}

/** The basket's compiled prompt: compile order, whole-tag slots filled by their trimmed values. */
export function compileBasket(items: readonly BasketItem[], values: VariableValues, joiner: WordJoiner): string {
  return fillBasketCompile(prepareBasketCompile(items, joiner), values, joiner);
}

/** The category group a drop target stands for: a chip's group, or a row's key. */
export function dropTargetCategory(targetId: string, items: readonly BasketItem[]): string | null {
  const item = items.find((candidate) => candidate.id === targetId);
  if (item) return categoryGroupKey(item.category);
  return targetId.startsWith(CATEGORY_ROW_PREFIX) ? targetId.slice(CATEGORY_ROW_PREFIX.length) : null;
}

/** Moves an item before the target item (or to the end) into the target category. */
export function moveItemToCategory<T extends { id: string; category?: string }>(
  items: readonly T[],
  movedId: string,
  targetId: string,
  targetCategory: string,
): T[] {
  const moved = items.find((item) => item.id === movedId);
  if (!moved) return [...items];
  const rest = items.filter((item) => item.id !== movedId);
  const { category: _old, ...base } = moved;
  const next = (targetCategory === OTHER_CATEGORY ? base : { ...base, category: targetCategory }) as T;
  const at = rest.findIndex((item) => item.id === targetId);
  if (at < 0) return [...rest, next];
  return [...rest.slice(0, at), next, ...rest.slice(at)];
}
