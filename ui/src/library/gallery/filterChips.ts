// The "Category" row of a gallery's filter bar, and the key that starts a gallery afresh when
// its scope or filters change.
import type { SourceImage } from "../../ipc/bindings";
import { SUBJECT_TYPES } from "../categories";
import { UNCLASSIFIED } from "../queries";

export interface SubjectChip {
  type: string;
  count: number;
}

/** The "Category" row's chips: present types in list order, then unclassified; all seven at 0 when none. */
export function subjectTypeChips(images: readonly Pick<SourceImage, "subjectType">[] | undefined): {
  chips: SubjectChip[];
  disabled: boolean;
} {
  const counts = new Map<string, number>();
  let unclassified = 0;
  for (const image of images ?? []) {
    if (image.subjectType) counts.set(image.subjectType, (counts.get(image.subjectType) ?? 0) + 1);
    else unclassified += 1;
  }
  const chips: SubjectChip[] = SUBJECT_TYPES.filter((type) => counts.has(type)).map((type) => ({ type, count: counts.get(type)! }));
  if (unclassified > 0) chips.push({ type: UNCLASSIFIED, count: unclassified });
  if (chips.length === 0) return { chips: SUBJECT_TYPES.map((type) => ({ type, count: 0 })), disabled: true };
  return { chips, disabled: false };
}

/** Toggles a type; an empty selection, or one holding every chip, means all. */
export function toggleSubjectType(selected: readonly string[], type: string, chipCount: number): string[] {
  const next = selected.includes(type) ? selected.filter((entry) => entry !== type) : [...selected, type];
  return next.length === 0 || next.length >= chipCount ? [] : next;
}

export function galleryResetKey(
  scope: string,
  state: { selectedSubjectTypes: readonly string[]; matchMode: string; selectedTags: readonly string[]; searchQuery: string },
) {
  return [scope, state.selectedSubjectTypes.join(","), state.matchMode, state.selectedTags.join(","), state.searchQuery].join("|");
}
