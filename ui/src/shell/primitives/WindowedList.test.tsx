import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeLayout } from "../../testing/layout";
import { WindowedList } from "./WindowedList";

// Rows of 10 and 20 px in turn: row 2k starts at 30k, row 2k+1 at 30k + 10.
const ROWS = Array.from({ length: 100 }, (_, index) => index);
const rowHeight = (row: number) => (row % 2 === 0 ? 10 : 20);
const rowKey = (row: number) => `r${row}`;

function List({ rows = ROWS, notice, scrollToKey = null }: { rows?: readonly number[]; notice?: string; scrollToKey?: string | null }) {
  return (
    <WindowedList
      rows={rows}
      rowHeight={rowHeight}
      rowKey={rowKey}
      role="tree"
      label="Rows"
      notice={notice !== undefined ? <p>{notice}</p> : null}
      scrollToKey={scrollToKey}
      overscanPx={50}
      elementRef={(element) => element && fakeLayout(element, { height: 100, clientHeight: 100 })}
    >
      {(row) => <span>row {row}</span>}
    </WindowedList>
  );
}

const mounted = () => screen.queryAllByRole("treeitem").map((item) => [item.textContent, item.style.top]);

describe("WindowedList", () => {
  beforeEach(() =>
    vi.stubGlobal(
      "ResizeObserver",
      class {
        observe() {}
        disconnect() {}
      },
    ),
  );
  afterEach(() => vi.unstubAllGlobals());

  it("mounts the rows that touch the view and its overscan, each at its offset", () => {
    render(<List />);
    const list = screen.getByRole("tree", { name: "Rows" });
    expect(list.firstElementChild).toHaveProperty("style.height", "1500px");
    // The view 0–100 and 50 px below: row 10 starts at 150, on the edge, and is in.
    expect(mounted()).toEqual(ROWS.slice(0, 11).map((row) => [`row ${row}`, `${Math.floor(row / 2) * 30 + (row % 2) * 10}px`]));

    list.scrollTop = 300;
    fireEvent.scroll(list);
    // 250–450: row 16 ends at 250 and is out; row 17 starts there and row 30 at 450.
    expect(mounted().map(([text]) => text)).toEqual(ROWS.slice(17, 31).map((row) => `row ${row}`));
  });

  it("brings a row out of view to a third of the way down, and leaves one in view where it is", () => {
    const { rerender } = render(<List />);
    const list = screen.getByRole("tree");
    rerender(<List scrollToKey="r5" />);
    expect(list.scrollTop).toBe(0);
    rerender(<List scrollToKey="r90" />);
    expect(list.scrollTop).toBeCloseTo(1350 - 100 / 3);
    // Less the overscan, the first row mounted is the one at 1260–1270.
    expect(mounted()[0]).toEqual(["row 84", "1260px"]);
  });

  it("shows the notice alone without rows, and above them with rows", () => {
    const { rerender } = render(<List rows={[]} notice="Nothing here" />);
    expect(screen.getByRole("tree").children).toHaveLength(1);
    expect(screen.getByText("Nothing here")).toBeTruthy();
    rerender(<List rows={[0, 1]} notice="Loading" />);
    const [notice, rows] = screen.getByRole("tree").children;
    expect(notice.textContent).toBe("Loading");
    expect(rows).toHaveProperty("style.height", "30px");
  });
});
