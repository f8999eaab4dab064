// What the template list's rows share with the panel: the indent a tree level takes and what a
// drop target carries.
export const INDENT_PX = 20;

/** Where a drop target puts a template: a folder id, null for the top level, undefined for nowhere. */
export interface DropData {
  target: string | null;
}
