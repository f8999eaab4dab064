// The tag cloud's data: tags counted over chunks, grouped by category, and the collapsed cut.
import { parseChunkKeywords } from "../analysis/parseChunkKeywords";
import type { PromptChunk, TagCatalogEntry } from "../ipc/bindings";

export interface TagFrequency {
  tag: string;
  count: number;
  category: string;
}

export const COLLAPSED_TAG_LIMIT = 80;

/**
 * One entry per tag compared without case, counting the chunks that hold it, with the casing
 * and category of its first occurrence; by count, most first, then by tag.
 */
export function aggregateTagFrequencies(chunks: readonly Pick<PromptChunk, "textEn" | "category">[]): TagFrequency[] {
  const byKey = new Map<string, TagFrequency>();
  for (const chunk of chunks) {
    const seenInChunk = new Set<string>();
    for (const tag of parseChunkKeywords(chunk.textEn)) {
      const key = tag.toLowerCase();
      if (seenInChunk.has(key)) continue;
      seenInChunk.add(key);
      const entry = byKey.get(key);
      if (entry) entry.count += 1;
      else byKey.set(key, { tag, count: 1, category: chunk.category });
    }
  }
  return [...byKey.values()].sort(byCountThenTag);
}

const byCountThenTag = (a: TagFrequency, b: TagFrequency) => b.count - a.count || (a.tag < b.tag ? -1 : a.tag > b.tag ? 1 : 0);

/** The catalogue's rows as the cloud lists them: by count, most first, then by tag. */
export function catalogFrequencies(catalog: readonly TagCatalogEntry[]): TagFrequency[] {
  return catalog.map((entry) => ({ tag: entry.tagEn, count: entry.count, category: entry.category })).sort(byCountThenTag);
}

export interface CategoryGroup {
  category: string;
  tags: TagFrequency[];
}

/** The chunks grouped by category (categories sorted as plain text), groups without tags dropped. */
export function groupTagsByCategory(chunks: readonly Pick<PromptChunk, "textEn" | "category">[]): CategoryGroup[] {
  const byCategory = new Map<string, Pick<PromptChunk, "textEn" | "category">[]>();
  for (const chunk of chunks) {
    const list = byCategory.get(chunk.category);
    if (list) list.push(chunk);
    else byCategory.set(chunk.category, [chunk]);
  }
  return [...byCategory.keys()]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((category) => ({ category, tags: aggregateTagFrequencies(byCategory.get(category)!) }))
    .filter((group) => group.tags.length > 0);
}

/** The groups cut to a budget of tags, group by group; and how many tags were left out. */
export function cutGroups(groups: readonly CategoryGroup[], budget: number): { groups: CategoryGroup[]; hidden: number } {
  const kept: CategoryGroup[] = [];
  let left = budget;
  let hidden = 0;
  for (const group of groups) {
    if (left <= 0) {
      hidden += group.tags.length;
      continue;
    }
    const shown = group.tags.slice(0, left);
    hidden += group.tags.length - shown.length;
    left -= shown.length;
    kept.push({ category: group.category, tags: shown });
  }
  return { groups: kept, hidden };
}
