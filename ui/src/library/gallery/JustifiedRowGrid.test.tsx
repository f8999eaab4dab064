import { act, fireEvent, render as renderBare, renderHook, screen, type RenderOptions } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { createRef, type ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../i18n";
import { MainScrollContext } from "../../shell";
import { DensityToggle } from "./DensityToggle";
import { GALLERY_DENSITY_STORAGE_KEY, useGalleryDensity } from "./galleryDensity";
import { GallerySkeleton } from "./GallerySkeleton";
import { JustifiedRowGrid } from "./JustifiedRowGrid";
import { PendingImportCard } from "./PendingImportCard";

// The grid's own texts come from the language tables.
const render = (ui: ReactElement, options: RenderOptions = {}) => renderBare(ui, { wrapper: I18nProvider, ...options });

// A stand-in IntersectionObserver that the test triggers by hand.
class FakeIntersectionObserver {
  static live: FakeIntersectionObserver[] = [];
  observed: Element[] = [];
  constructor(
    readonly callback: IntersectionObserverCallback,
    readonly options: IntersectionObserverInit,
  ) {}
  observe(element: Element) {
    this.observed.push(element);
    FakeIntersectionObserver.live.push(this);
  }
  disconnect() {
    FakeIntersectionObserver.live = FakeIntersectionObserver.live.filter((observer) => observer !== this);
  }
  intersect() {
    this.callback([{ isIntersecting: true } as IntersectionObserverEntry], this as unknown as IntersectionObserver);
  }
}

const nextFrame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));

interface Harness {
  entries: number[];
  resetKey?: string;
  hasMore?: boolean;
  isLoadingMore?: boolean;
  onLoadMore?: () => void;
}

/** A 1,000 px wide grid in an 800 px high scroll container. */
function renderGrid(initial: Harness) {
  const scroller = document.createElement("div");
  document.body.appendChild(scroller);
  Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 800 });
  scroller.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("justified-grid") ? 1000 : 0;
  });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    return { top: this.classList.contains("justified-grid") ? -scroller.scrollTop : 0 } as DOMRect;
  });
  const scrollRef = createRef<HTMLElement>() as { current: HTMLElement | null };
  scrollRef.current = scroller;
  const draw = (props: Harness) => (
    <MainScrollContext.Provider value={scrollRef}>
      <JustifiedRowGrid
        entries={props.entries}
        getKey={String}
        getAspectRatio={() => 1}
        chromeHeight={32}
        targetRowHeight={300}
        renderEntry={(entry, size) => <span data-testid="card">{`${entry}:${size.width}x${size.imageHeight}`}</span>}
        resetKey={props.resetKey ?? "all"}
        hasMore={props.hasMore ?? false}
        isLoadingMore={props.isLoadingMore ?? false}
        onLoadMore={props.onLoadMore ?? (() => {})}
      />
    </MainScrollContext.Provider>
  );
  const view = render(draw(initial), { container: scroller });
  return {
    scroller,
    rerender: (props: Harness) => view.rerender(draw(props)),
    scrollTo: async (top: number) => {
      scroller.scrollTop = top;
      fireEvent.scroll(scroller);
      await nextFrame();
    },
  };
}

const cards = () => screen.queryAllByTestId("card").map((card) => card.textContent);

beforeEach(() => {
  FakeIntersectionObserver.live = [];
  vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.innerHTML = "";
  window.localStorage.clear();
});

const thousand = Array.from({ length: 1000 }, (_, index) => index);

describe("JustifiedRowGrid", () => {
  it("mounts the rows near the viewport, never more than 80 cards, wherever it is scrolled", async () => {
    const grid = renderGrid({ entries: thousand });
    const settle = async () => {
      for (let frame = 0; frame < 20; frame += 1) await nextFrame();
    };
    // Rows of four 241 px squares, 285 px apart: the first screen's rows come first, then the
    // window grows a row a side per frame to the first screen and one more below it.
    expect(cards()[0]).toBe("0:241x241");
    expect(cards().length).toBe(12);
    await settle();
    expect(cards().length).toBe(24);

    for (const top of [285 * 40, 285 * 120 + 100, 285 * 249]) {
      await grid.scrollTo(top);
      const first = Math.floor(top / 285) * 4;
      // A jump mounts the rows in view alone, and the window then grows around them.
      const mountedByJump = cards().length;
      expect(mountedByJump).toBeLessThanOrEqual(16);
      expect(cards()).toContain(`${first}:241x241`);
      await settle();
      const shown = cards().map((text) => Number(text!.split(":")[0]));
      expect(shown.length).toBeGreaterThan(mountedByJump);
      expect(shown.length).toBeLessThanOrEqual(80);
      expect(shown).toContain(first);
      if (top === 285 * 249) expect(shown).toContain(999);
    }
    const spacers = grid.scroller.querySelectorAll<HTMLElement>(".justified-grid > [aria-hidden]");
    const rows = grid.scroller.querySelectorAll(".justified-grid__row").length;
    expect(parseFloat(spacers[0].style.height) + rows * 285 + parseFloat(spacers[1].style.height)).toBe(250 * 285);
  });

  it("asks for the next page when the marker comes within 1,200 px, and not while one loads or none is left", async () => {
    const onLoadMore = vi.fn();
    const grid = renderGrid({ entries: thousand.slice(0, 24), hasMore: true, onLoadMore });
    expect(FakeIntersectionObserver.live.length).toBe(1);
    const [observer] = FakeIntersectionObserver.live;
    expect(observer.options.root).toBe(grid.scroller);
    expect(observer.options.rootMargin).toBe("0px 0px 1200px 0px");
    observer.intersect();
    expect(onLoadMore).toHaveBeenCalledTimes(1);

    grid.rerender({ entries: thousand.slice(0, 24), hasMore: true, isLoadingMore: true, onLoadMore });
    expect(FakeIntersectionObserver.live.length).toBe(0);
    expect(screen.getByRole("status").textContent).toBe("Loading more…");

    grid.rerender({ entries: thousand.slice(0, 48), hasMore: false, onLoadMore });
    expect(FakeIntersectionObserver.live.length).toBe(0);
    expect(onLoadMore).toHaveBeenCalledTimes(1);
  });

  it("returns to the top when the reset key changes, and keeps its place otherwise", async () => {
    const grid = renderGrid({ entries: thousand, resetKey: "all||AND||" });
    await grid.scrollTo(285 * 100);
    grid.rerender({ entries: thousand.slice(0, 900), resetKey: "all||AND||" });
    expect(grid.scroller.scrollTop).toBe(285 * 100);

    grid.rerender({ entries: thousand.slice(0, 900), resetKey: "all||AND|beach|" });
    expect(grid.scroller.scrollTop).toBe(0);
    expect(cards()[0]).toBe("0:241x241");
  });

  it("keeps the rows in view in place when entries come in or go above them, and stays at the top", async () => {
    const head = (count: number) => Array.from({ length: count }, (_, index) => -1 - index);
    const grid = renderGrid({ entries: thousand });
    // At the top, new entries at the head are what the gallery shows.
    grid.rerender({ entries: [...head(4), ...thousand] });
    expect(grid.scroller.scrollTop).toBe(0);
    await grid.scrollTo(285 * 100 + 40);
    // A row more above the view moves it down by a row; two fewer, up by two.
    grid.rerender({ entries: [...head(8), ...thousand] });
    expect(grid.scroller.scrollTop).toBe(285 * 101 + 40);
    await nextFrame();
    grid.rerender({ entries: thousand });
    expect(grid.scroller.scrollTop).toBe(285 * 99 + 40);
  });

  it("draws its cards again only when what it is given changes", () => {
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1000);
    const renderEntry = vi.fn((entry: number) => <span>{entry}</span>);
    const entries = thousand.slice(0, 40);
    const props = { entries, getKey: String, getAspectRatio: () => 1, chromeHeight: 32, targetRowHeight: 300, resetKey: "all" };
    const loadMore = () => {};
    const view = render(
      <JustifiedRowGrid {...props} renderEntry={renderEntry} hasMore={false} isLoadingMore={false} onLoadMore={loadMore} />,
    );
    const drawn = renderEntry.mock.calls.length;
    expect(drawn).toBeGreaterThan(0);
    view.rerender(<JustifiedRowGrid {...props} renderEntry={renderEntry} hasMore={false} isLoadingMore={false} onLoadMore={loadMore} />);
    expect(renderEntry.mock.calls.length).toBe(drawn);
    view.rerender(
      <JustifiedRowGrid
        {...props}
        entries={[-1, ...entries]}
        renderEntry={renderEntry}
        hasMore={false}
        isLoadingMore={false}
        onLoadMore={loadMore}
      />,
    );
    expect(renderEntry.mock.calls.length).toBeGreaterThan(drawn);
  });

  it("draws no row when what changed is out of view, and reads no layout in the commit at the top", async () => {
    const renderEntry = vi.fn((entry: { id: number }) => <span data-testid="card">{entry.id}</span>);
    const scroller = document.createElement("div");
    document.body.appendChild(scroller);
    Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 800 });
    scroller.getBoundingClientRect = () => ({ top: 0 }) as DOMRect;
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1000);
    const measured = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ top: 0 } as DOMRect);
    const scrollRef = { current: scroller };
    const keyOf = (entry: { id: number }) => String(entry.id);
    const draw = (entries: { id: number }[]) => (
      <MainScrollContext.Provider value={scrollRef}>
        <JustifiedRowGrid
          entries={entries}
          getKey={keyOf}
          getAspectRatio={() => 1}
          chromeHeight={32}
          targetRowHeight={300}
          renderEntry={renderEntry}
          resetKey="all"
          hasMore={false}
          isLoadingMore={false}
          onLoadMore={() => {}}
        />
      </MainScrollContext.Provider>
    );
    const entries = Array.from({ length: 400 }, (_, id) => ({ id }));
    const view = render(draw(entries), { container: scroller });
    for (let frame = 0; frame < 20; frame += 1) await nextFrame();
    const drawn = renderEntry.mock.calls.length;
    const reads = measured.mock.calls.length;

    // A reload that built entry 300 anew (far below the window) draws nothing and measures nothing.
    const far = entries.map((entry) => (entry.id === 300 ? { id: 300 } : entry));
    view.rerender(draw(far));
    expect(renderEntry.mock.calls.length).toBe(drawn);
    // An entry in view that changed is drawn again, the viewport taken as last read.
    view.rerender(draw(far.map((entry) => (entry.id === 1 ? { id: 1 } : entry))));
    expect(renderEntry.mock.calls.length).toBeGreaterThan(drawn);
    // One entry more at the head moves every row: the rows are drawn, still without a read.
    view.rerender(draw([{ id: -1 }, ...far]));
    expect(screen.getAllByTestId("card")[0].textContent).toBe("-1");
    expect(measured.mock.calls.length).toBe(reads);
    // The frame after a change reads the viewport again.
    await nextFrame();
    expect(measured.mock.calls.length).toBeGreaterThan(reads);
  });

  it("mounts anew only the cards that change rows when entries come in at the head", () => {
    // Four cards a row: one entry in moves the last card of each row to the next.
    const grid = renderGrid({ entries: thousand });
    const mounted = () => new Map(screen.queryAllByTestId("card").map((card) => [card.textContent!.split(":")[0], card]));
    const before = mounted();
    grid.rerender({ entries: [-1, ...thousand] });
    const after = mounted();
    const kept = [...after].filter(([entry, card]) => before.get(entry) === card).map(([entry]) => Number(entry));
    const shared = [...after.keys()].filter((entry) => before.has(entry)).map(Number);
    expect(shared.length).toBeGreaterThanOrEqual(8);
    expect(kept).toEqual(shared.filter((entry) => entry % 4 !== 3));
  });
});

describe("density", () => {
  it("reads an unknown stored value as normal, and stores the choice of the toggle", async () => {
    window.localStorage.setItem(GALLERY_DENSITY_STORAGE_KEY, "huge");
    function Toggle() {
      const { density, setDensity } = useGalleryDensity();
      return <DensityToggle density={density} setDensity={setDensity} />;
    }
    render(<Toggle />);
    const normal = screen.getByRole("button", { name: "Normal (2x2)" });
    expect(normal).toHaveProperty("disabled", true);
    expect(normal.getAttribute("aria-pressed")).toBe("true");

    await userEvent.click(screen.getByRole("button", { name: "Compact (3x3)" }));
    expect(window.localStorage.getItem(GALLERY_DENSITY_STORAGE_KEY)).toBe("compact");
    expect(screen.getByRole("button", { name: "Compact (3x3)" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Large (1x1)" })).toHaveProperty("title", "Large (1x1)");
  });

  it("keeps the default when storage fails", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const { result } = renderHook(() => useGalleryDensity());
    expect(result.current.density).toBe("normal");
    act(() => result.current.setDensity("large"));
    expect(result.current.density).toBe("large");
  });
});

describe("GallerySkeleton and PendingImportCard", () => {
  it("draws three rows of four blocks, with captions only under a detailed card style", () => {
    const { rerender } = render(<GallerySkeleton rowHeight={300} chromeHeight={32} />);
    const skeleton = screen.getByRole("status", { name: "Loading images" });
    expect(skeleton.getAttribute("aria-busy")).toBe("true");
    expect(skeleton.querySelectorAll(".gallery-skeleton__block")).toHaveLength(12);
    expect(skeleton.querySelectorAll(".gallery-skeleton__caption")).toHaveLength(12);
    rerender(<GallerySkeleton rowHeight={300} chromeHeight={0} />);
    expect(skeleton.querySelectorAll(".gallery-skeleton__caption")).toHaveLength(0);
  });

  it("names the file and cancels without passing the click on", async () => {
    const onCancel = vi.fn();
    const onOuterClick = vi.fn();
    const pending = { id: "p-1", path: "C:\\photos\\beach day.png" };
    render(
      <div onClick={onOuterClick}>
        <PendingImportCard pending={pending} onCancel={onCancel} />
      </div>,
    );
    expect(screen.getByText("beach day.png").getAttribute("title")).toBe(pending.path);
    await userEvent.click(screen.getByRole("button", { name: "Cancel import" }));
    expect(onCancel).toHaveBeenCalledWith(pending);
    expect(onOuterClick).not.toHaveBeenCalled();
  });
});
