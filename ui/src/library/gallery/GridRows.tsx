// The mounted rows of the galleries' grid: each row's cards at their justified sizes.
import { memo, type ReactNode } from "react";
import { GRID_GAP, type JustifiedRow } from "../justifiedLayout";

export interface EntrySize {
  width: number;
  /** The image's height; the card chrome comes below it. */
  imageHeight: number;
}

interface GridRowsProps<T> {
  rows: readonly JustifiedRow<T>[];
  /** The place of the first row. */
  first: number;
  chromeHeight: number;
  getKey: (entry: T) => string;
  renderEntry: (entry: T, size: EntrySize) => ReactNode;
}

function GridRowsView<T>({ rows, first, chromeHeight, getKey, renderEntry }: GridRowsProps<T>) {
  const drawn = rows.map((row, index) => {
    const rowHeight = row.height + chromeHeight;
    // Rows are kept by place: an entry coming in above shifts a card or two between rows, and
    // only those are mounted anew (keyed by their entries, the other cards stay).
    return (
      <div key={first + index} className="justified-grid__row" style={{ height: rowHeight, marginBottom: GRID_GAP, gap: GRID_GAP }}>
        {row.items.map((item) => (
          <div key={getKey(item.entry)} className="justified-grid__cell" style={{ width: item.width, height: rowHeight }}>
            {renderEntry(item.entry, { width: item.width, imageHeight: row.height })}
          </div>
        ))}
      </div>
    );
  });
  return <>{drawn}</>;
}

/** The same rows of the same entries at the same sizes. */
function sameRows<T>(a: GridRowsProps<T>, b: GridRowsProps<T>): boolean {
  return (
    a.first === b.first &&
    a.chromeHeight === b.chromeHeight &&
    a.getKey === b.getKey &&
    a.renderEntry === b.renderEntry &&
    a.rows.length === b.rows.length &&
    a.rows.every((row, index) => {
      const other = b.rows[index]!;
      return (
        row.height === other.height &&
        row.items.length === other.items.length &&
        row.items.every((item, place) => item.entry === other.items[place]!.entry && item.width === other.items[place]!.width)
      );
    })
  );
}

// The rows mounted: a reload that changes nothing in view (an image further down analysed, a
// page that came back the same) leaves them without a render.
export const GridRows = memo(GridRowsView, sameRows) as typeof GridRowsView;
