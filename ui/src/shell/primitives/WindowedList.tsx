// A long list that mounts only the rows near its view: each row's height is known from the row
// itself, so the whole list's height and every row's place follow without measuring the rows.
import { useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";

const DEFAULT_OVERSCAN_PX = 400;

export interface WindowedListProps<Row> {
  rows: readonly Row[];
  /** A row's height in pixels; a stable function, so the offsets are worked out once per rows. */
  rowHeight: (row: Row) => number;
  /** A row's key, unique in the list; also what `scrollToKey` names. */
  rowKey: (row: Row) => string;
  role: "tree" | "list";
  label: string;
  className?: string;
  /** Shown above the rows, or in their place when there are none. */
  notice?: ReactNode;
  /** A row to bring into view when it is out of it, a third of the way down. */
  scrollToKey?: string | null;
  /** How far beyond the view, above and below, rows stay mounted. */
  overscanPx?: number;
  /** Also given the scrolling element, for callers that need it too (a drop target, say). */
  elementRef?: (element: HTMLDivElement | null) => void;
  children: (row: Row) => ReactNode;
}

export function WindowedList<Row>(props: WindowedListProps<Row>) {
  const { rows, rowHeight, rowKey, role, label, className, notice = null, scrollToKey = null, children } = props;
  const { overscanPx = DEFAULT_OVERSCAN_PX, elementRef } = props;
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const offsets = useMemo(() => {
    const list = new Array<number>(rows.length + 1);
    list[0] = 0;
    for (let index = 0; index < rows.length; index++) list[index + 1] = list[index] + rowHeight(rows[index]);
    return list;
  }, [rows, rowHeight]);

  useLayoutEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    const measure = () => setView({ top: element.scrollTop, height: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const element = scrollRef.current;
    if (!element || scrollToKey === null) return;
    const index = rows.findIndex((row) => rowKey(row) === scrollToKey);
    if (index < 0) return;
    const top = offsets[index];
    if (top < element.scrollTop || top + rowHeight(rows[index]) > element.scrollTop + element.clientHeight) {
      element.scrollTop = Math.max(0, top - element.clientHeight / 3);
      setView({ top: element.scrollTop, height: element.clientHeight });
    }
  }, [scrollToKey, rows, offsets, rowKey, rowHeight]);

  // The first and last rows that touch the view, by binary search over the offsets.
  const first = Math.max(0, upperBound(offsets, view.top - overscanPx) - 1);
  const last = Math.min(rows.length, upperBound(offsets, view.top + view.height + overscanPx));
  const total = offsets[rows.length];
  const setRefs = (element: HTMLDivElement | null) => {
    scrollRef.current = element;
    elementRef?.(element);
  };
  const hasNotice = notice !== null && notice !== undefined;

  return (
    <div
      ref={setRefs}
      className={className}
      role={role}
      aria-label={label}
      onScroll={(event) => setView({ top: event.currentTarget.scrollTop, height: event.currentTarget.clientHeight })}
    >
      {hasNotice && rows.length === 0 ? (
        notice
      ) : (
        <>
          {notice}
          <div style={{ position: "relative", height: total }}>
            {rows.slice(first, last).map((row, index) => {
              const style: CSSProperties = { position: "absolute", top: offsets[first + index], left: 0, right: 0, height: rowHeight(row) };
              return (
                <div key={rowKey(row)} style={style} role={role === "tree" ? "treeitem" : "listitem"}>
                  {children(row)}
                </div>
              );
            })}
          </div>
        </>
      )}
    </div>
  );
}

/** The count of offsets at or below the value. */
function upperBound(offsets: readonly number[], value: number): number {
  let low = 0;
  let high = offsets.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (offsets[middle] <= value) low = middle + 1;
    else high = middle;
  }
  return low;
}
