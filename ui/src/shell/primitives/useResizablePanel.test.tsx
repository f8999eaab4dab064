import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeLayout } from "../../testing/layout";
import { clampPanelWidth, readStoredPanelWidth, useResizablePanel } from "./useResizablePanel";

const KEY = "template-list-panel-width";

beforeEach(() => window.localStorage.clear());
afterEach(() => window.localStorage.clear());

describe("clampPanelWidth", () => {
  it.each([
    ["a width inside the bounds is kept", 400, 1000, 320, 400],
    ["a width past half the container stops there", 9999, 1000, 320, 500],
    ["a width under the minimum is raised", 100, 1000, 320, 280],
    ["a narrow container never pushes below the minimum", 400, 500, 320, 280],
    ["an odd container rounds its half down", 900, 1001, 320, 500],
    ["before measuring, the container does not limit", 700, 0, 320, 700],
    ["a width that is not a number gives the default", Number.NaN, 1000, 360, 360],
    ["an infinite width gives the default", Number.POSITIVE_INFINITY, 1000, 320, 320],
    ["the result is whole", 333.6, 2000, 320, 334],
  ])("%s", (_name, width, container, fallback, expected) => {
    expect(clampPanelWidth(width, container, fallback)).toBe(expected);
  });
});

describe("readStoredPanelWidth", () => {
  it.each<[string, string | null, number]>([
    ["a stored number", "9999", 9999],
    ["a fraction is rounded", "400.4", 400],
    ["a small number is raised to the minimum", "100", 280],
    ["text gives the default", "abc", 320],
    ["zero gives the default", "0", 320],
    ["a negative number gives the default", "-5", 320],
    ["an empty text gives the default", "", 320],
    ["nothing stored gives the default", null, 320],
    ["infinity gives the default", "Infinity", 320],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) window.localStorage.setItem(KEY, stored);
    expect(readStoredPanelWidth(KEY, 320)).toBe(expected);
  });

  it("gives the default when storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    expect(readStoredPanelWidth(KEY, 360)).toBe(360);
  });
});

function Screen({ containerWidth }: { containerWidth: number }) {
  const panel = useResizablePanel(KEY);
  return (
    <div
      ref={(element) => {
        if (element) fakeLayout(element, { clientWidth: containerWidth });
        panel.rootRef(element);
      }}
      style={{ display: "flex", ...panel.rootDragStyle }}
      data-testid="root"
    >
      <aside style={{ width: panel.width }}>Templates</aside>
      <div aria-label="Resize list" {...panel.separatorProps} />
      <section>Editor</section>
    </div>
  );
}

const separator = () => screen.getByRole("separator", { name: "Resize list" });
const shownWidth = () => Number(separator().getAttribute("aria-valuenow"));

describe("useResizablePanel", () => {
  it("shows a stored width past the limit at the limit and leaves the stored text alone", () => {
    window.localStorage.setItem(KEY, "9999");
    render(<Screen containerWidth={1000} />);
    expect(shownWidth()).toBe(500);
    expect(screen.getByText("Templates").style.width).toBe("500px");
    expect(window.localStorage.getItem(KEY)).toBe("9999");
  });

  it("steps by 16 with the arrow keys and saves each step", async () => {
    const user = userEvent.setup();
    render(<Screen containerWidth={1000} />);
    expect(shownWidth()).toBe(320);
    separator().focus();
    await user.keyboard("{ArrowRight}");
    expect(shownWidth()).toBe(336);
    expect(window.localStorage.getItem(KEY)).toBe("336");
    await user.keyboard("{ArrowLeft}{ArrowLeft}{ArrowLeft}{ArrowLeft}");
    expect(shownWidth()).toBe(280);
    expect(window.localStorage.getItem(KEY)).toBe("280");
    await user.keyboard("{Home}");
    expect(shownWidth()).toBe(280);
  });

  it("follows a drag without saving and saves once on release", () => {
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    render(<Screen containerWidth={1000} />);
    fireEvent.pointerDown(separator(), { button: 0, clientX: 300, pointerId: 1 });
    expect(separator().dataset.dragging).toBe("true");
    expect(screen.getByTestId("root").style.cursor).toBe("col-resize");
    fireEvent.pointerMove(separator(), { clientX: 360, pointerId: 1 });
    expect(shownWidth()).toBe(380);
    fireEvent.pointerMove(separator(), { clientX: 900, pointerId: 1 });
    expect(shownWidth()).toBe(500);
    expect(setItem).not.toHaveBeenCalled();
    fireEvent.pointerUp(separator(), { clientX: 420, pointerId: 1 });
    expect(shownWidth()).toBe(440);
    expect(setItem).toHaveBeenCalledExactlyOnceWith(KEY, "440");
    expect(separator().dataset.dragging).toBeUndefined();
    expect(screen.getByTestId("root").style.cursor).toBe("");
  });

  it("ignores a press with another button", () => {
    render(<Screen containerWidth={1000} />);
    fireEvent.pointerDown(separator(), { button: 2, clientX: 300, pointerId: 1 });
    fireEvent.pointerMove(separator(), { clientX: 400, pointerId: 1 });
    expect(shownWidth()).toBe(320);
    expect(separator().dataset.dragging).toBeUndefined();
  });

  it("keeps working when storage refuses writes", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    const user = userEvent.setup();
    render(<Screen containerWidth={1000} />);
    separator().focus();
    await user.keyboard("{ArrowRight}");
    expect(shownWidth()).toBe(336);
  });
});
