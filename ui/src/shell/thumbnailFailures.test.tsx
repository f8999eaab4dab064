import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { clearThumbnailFailures, markThumbnailFailed, useThumbnailFailed, watchedThumbnailCount } from "./thumbnailFailures";

function Card({ id }: { id: string }) {
  return <span data-testid={id}>{useThumbnailFailed(id) ? "original" : "thumbnail"}</span>;
}

describe("thumbnail failure flags", () => {
  it("switch a card to its original and back when an event names it; other ids change nothing", () => {
    const view = render(
      <>
        <Card id="a" />
        <Card id="b" />
      </>,
    );
    act(() => markThumbnailFailed("a"));
    expect([screen.getByTestId("a").textContent, screen.getByTestId("b").textContent]).toEqual(["original", "thumbnail"]);
    act(() => clearThumbnailFailures(["b", "c"]));
    expect(screen.getByTestId("a").textContent).toBe("original");
    act(() => clearThumbnailFailures(["a"]));
    expect(screen.getByTestId("a").textContent).toBe("thumbnail");
    view.unmount();
    expect(watchedThumbnailCount()).toBe(0);
  });
});
