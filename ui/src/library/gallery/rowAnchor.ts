// Which entry holds the gallery's view in place when its rows change. Rows whose entries change
// are new elements, so the browser's own scroll anchoring cannot do it.
import type { JustifiedRow } from "../justifiedLayout";

/** An entry heading a row in view, and how far below the viewport's top that row starts. */
export interface RowAnchor {
  key: string;
  offset: number;
}

/** The entries at the heads of the rows in `visible`, from the middle one outward. */
export function rowAnchors<T>(
  rows: readonly JustifiedRow<T>[],
  tops: readonly number[],
  visible: { start: number; end: number },
  viewportTop: number,
  getKey: (entry: T) => string,
): RowAnchor[] {
  const middle = (visible.start + visible.end - 1) >> 1;
  const order = [middle];
  for (let step = 1; middle + step < visible.end || middle - step >= visible.start; step += 1) {
    if (middle + step < visible.end) order.push(middle + step);
    if (middle - step >= visible.start) order.push(middle - step);
  }
  const anchors: RowAnchor[] = [];
  for (const row of order) {
    const head = rows[row]?.items[0];
    if (head) anchors.push({ key: getKey(head.entry), offset: tops[row] - viewportTop });
  }
  return anchors;
}

/**
 * The anchor that holds the view in the changed rows, with the row it is in now: the first still
 * heading a row, else the first still there (an entry that moved into the row before would pull
 * the view a row).
 */
export function heldAnchor<T>(
  anchors: readonly RowAnchor[],
  rows: readonly JustifiedRow<T>[],
  getKey: (entry: T) => string,
): { row: number; offset: number } | undefined {
  if (anchors.length === 0) return undefined;
  const rowOf = new Map<string, number>();
  const heads = new Set<string>();
  rows.forEach((row, index) => row.items.forEach((item) => rowOf.set(getKey(item.entry), index)));
  for (const row of rows) heads.add(getKey(row.items[0]!.entry));
  const held = anchors.find((candidate) => heads.has(candidate.key)) ?? anchors.find((candidate) => rowOf.has(candidate.key));
  return held && { row: rowOf.get(held.key)!, offset: held.offset };
}
