import { act, fireEvent, render } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, type RefObject } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeLayout } from "../../testing/layout";
import { VirtualScrollbar, measureScrollbar } from "./VirtualScrollbar";

function scrolled(box: { clientHeight: number; scrollHeight: number; scrollTop?: number }) {
  const element = document.createElement("div");
  fakeLayout(element, { top: 40, left: 100, width: 300, height: box.clientHeight, ...box });
  element.scrollTop = box.scrollTop ?? 0;
  return element;
}

describe("measureScrollbar", () => {
  it.each([
    ["one pixel of overflow shows nothing", { clientHeight: 100, scrollHeight: 101 }, null],
    ["no overflow shows nothing", { clientHeight: 100, scrollHeight: 80 }, null],
    [
      "two pixels of overflow show a bar",
      { clientHeight: 100, scrollHeight: 102 },
      { top: 40, left: 392, trackHeight: 100, thumbTop: 0, thumbHeight: (100 / 102) * 100 },
    ],
    [
      "long content keeps the thumb at 24 px",
      { clientHeight: 100, scrollHeight: 10000 },
      { top: 40, left: 392, trackHeight: 100, thumbTop: 0, thumbHeight: 24 },
    ],
    [
      "the end of the range puts the thumb at the bottom of the track",
      { clientHeight: 100, scrollHeight: 10000, scrollTop: 9900 },
      { top: 40, left: 392, trackHeight: 100, thumbTop: 76, thumbHeight: 24 },
    ],
    [
      "half way puts the thumb half way along its travel",
      { clientHeight: 200, scrollHeight: 400, scrollTop: 100 },
      { top: 40, left: 392, trackHeight: 200, thumbTop: 50, thumbHeight: 100 },
    ],
  ])("%s", (_name, box, expected) => {
    expect(measureScrollbar(scrolled(box))).toEqual(expected);
  });
});

describe("VirtualScrollbar", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function Scrolling({ onRef }: { onRef: (ref: RefObject<HTMLDivElement | null>) => void }) {
    const ref = useRef<HTMLDivElement | null>(null);
    onRef(ref);
    return (
      <div
        data-testid="list"
        ref={(element) => {
          ref.current = element;
          if (element) fakeLayout(element, { top: 0, left: 0, width: 200, height: 100, clientHeight: 100, scrollHeight: 1000 });
        }}
      >
        <VirtualScrollbar targetRef={ref} />
      </div>
    );
  }

  const thumb = () => document.body.querySelector<HTMLElement>(".virtual-scrollbar-thumb");

  it("draws a hidden thumb in the page body, shows it on scroll and hides it 800 ms later", () => {
    const { getByTestId } = render(<Scrolling onRef={() => {}} />);
    const track = document.body.querySelector(".virtual-scrollbar-track");
    expect(track?.parentElement).toBe(document.body);
    expect(track?.getAttribute("aria-hidden")).toBe("true");
    expect(thumb()?.dataset.visible).toBe("false");

    fireEvent.scroll(getByTestId("list"));
    expect(thumb()?.dataset.visible).toBe("true");
    act(() => vi.advanceTimersByTime(799));
    expect(thumb()?.dataset.visible).toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect(thumb()?.dataset.visible).toBe("false");
  });

  it("stays visible while the pointer rests over the list and fades 800 ms after it leaves", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const { getByTestId } = render(<Scrolling onRef={() => {}} />);
    const list = getByTestId("list");
    await user.hover(list);
    expect(thumb()?.dataset.visible).toBe("true");
    act(() => vi.advanceTimersByTime(5000));
    expect(thumb()?.dataset.visible).toBe("true");

    await user.unhover(list);
    act(() => vi.advanceTimersByTime(799));
    expect(thumb()?.dataset.visible).toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect(thumb()?.dataset.visible).toBe("false");
  });

  it("moves a shown thumb in the frame after a scroll, once however many scroll events came", () => {
    const { getByTestId } = render(<Scrolling onRef={() => {}} />);
    const list = getByTestId("list");
    expect(thumb()?.style.transform).toBe("translateY(0px)");
    fireEvent.scroll(list);
    const reads = vi.spyOn(list, "getBoundingClientRect");
    for (const top of [100, 300, 450]) {
      list.scrollTop = top;
      fireEvent.scroll(list);
    }
    expect(reads).not.toHaveBeenCalled();
    act(() => vi.advanceTimersToNextFrame());
    expect(reads).toHaveBeenCalledTimes(1);
    // 450 of 900 px scrolled: half of the travel left by the 24 px thumb in a 100 px track.
    expect(thumb()?.style.transform).toBe("translateY(38px)");
    expect(thumb()?.style.height).toBe("24px");
  });

  it("removes its track and timers when unmounted", () => {
    const { getByTestId, unmount } = render(<Scrolling onRef={() => {}} />);
    fireEvent.scroll(getByTestId("list"));
    unmount();
    expect(document.body.querySelector(".virtual-scrollbar-track")).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });
});
