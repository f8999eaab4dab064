import { act, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastProvider, ToastViewport, useToast, useToastActions, type ToastVariant } from "./toast";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

let show: (message: string, variant?: ToastVariant) => void;
let showRenders = 0;

function Importer() {
  // Only shows toasts: must not redraw when the list changes.
  const { showToast } = useToastActions();
  show = showToast;
  showRenders += 1;
  return null;
}

function Page() {
  return (
    <ToastProvider>
      <Importer />
      <ToastViewport />
    </ToastProvider>
  );
}

const messages = () => screen.queryAllByRole("alert").map((toast) => toast.textContent);
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("toasts", () => {
  it("renders nothing while there are none", () => {
    render(<Page />);
    expect(document.querySelector("[data-toast-viewport]")).toBeNull();
  });

  it("shows an error toast with the exclamation icon in the danger colour when no variant is named", () => {
    render(<Page />);
    act(() => show("Import failed"));
    const toast = screen.getByRole("alert");
    expect(toast.textContent).toBe("Import failed");
    expect(toast.dataset.variant).toBe("error");
    const icon = toast.querySelector<HTMLElement>("[data-icon]");
    expect(icon?.dataset.icon).toBe("error");
    expect(icon?.style.color).toBe("var(--color-danger)");
  });

  it.each<[ToastVariant, string, boolean]>([
    ["success", "var(--color-success)", true],
    ["info", "var(--color-accent-text)", false],
    ["error", "var(--color-danger)", false],
  ])("draws a %s toast in its colour, with the extra glow only for success", (variant, colour, glow) => {
    render(<Page />);
    act(() => show("Saved", variant));
    const toast = screen.getByRole("alert");
    expect(toast.querySelector<HTMLElement>("[data-icon]")?.style.color).toBe(colour);
    expect(toast.style.boxShadow.includes("var(--toast-success-glow)")).toBe(glow);
  });

  it("stacks the newest at the bottom and removes each 5 s after its own creation, oldest first", () => {
    render(<Page />);
    act(() => show("first", "info"));
    advance(1000);
    act(() => show("second", "info"));
    advance(1000);
    act(() => show("second", "info"));
    expect(messages()).toEqual(["first", "second", "second"]);

    advance(2999);
    expect(messages()).toEqual(["first", "second", "second"]);
    advance(1);
    expect(messages()).toEqual(["second", "second"]);
    advance(1000);
    expect(messages()).toEqual(["second"]);
    advance(1000);
    expect(messages()).toEqual([]);
  });

  it("keeps every toast of a burst but draws only the newest that reach into the window, more once it grows", () => {
    const height = window.innerHeight;
    let list: readonly { message: string }[] = [];
    function Reader() {
      list = useToast().toasts;
      return null;
    }
    try {
      window.innerHeight = 300;
      render(
        <ToastProvider>
          <Importer />
          <Reader />
          <ToastViewport />
        </ToastProvider>,
      );
      act(() => {
        for (let i = 1; i <= 30; i += 1) show(`done ${i}`, "info");
      });
      expect(list).toHaveLength(30);
      // 8 toasts of at least 42 px, 8 px apart, already reach past the top of a 300 px window.
      expect(messages()).toEqual(Array.from({ length: 8 }, (_, i) => `done ${23 + i}`));
      act(() => {
        window.innerHeight = 600;
        window.dispatchEvent(new Event("resize"));
      });
      expect(messages()).toHaveLength(14);
      expect(messages().at(-1)).toBe("done 30");
      advance(5000);
      expect(messages()).toEqual([]);
    } finally {
      window.innerHeight = height;
    }
  });

  it("removes a clicked toast at once, and its timer later removes nothing else", async () => {
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    render(<Page />);
    act(() => show("clicked away"));
    await user.click(screen.getByRole("alert"));
    expect(messages()).toEqual([]);
    advance(2000);
    act(() => show("still here"));
    advance(3000);
    expect(messages()).toEqual(["still here"]);
    advance(2000);
    expect(messages()).toEqual([]);
  });

  it("fades a new toast in on the next frame", () => {
    render(<Page />);
    act(() => show("Copied", "success"));
    const toast = screen.getByRole("alert");
    expect(toast.style.opacity).toBe("0");
    expect(toast.style.transform).toBe("translateY(8px)");
    advance(20);
    expect(toast.style.opacity).toBe("1");
    expect(toast.style.transform).toBe("none");
  });

  it("does not redraw components that only show toasts", () => {
    showRenders = 0;
    render(<Page />);
    const before = showRenders;
    const firstShow = show;
    act(() => show("one"));
    act(() => show("two"));
    advance(5000);
    expect(showRenders).toBe(before);
    expect(show).toBe(firstShow);
  });

  it("gives the list, show and dismiss through useToast", () => {
    const { result } = renderHook(() => useToast(), { wrapper: ToastProvider });
    act(() => result.current.showToast("hello", "info"));
    const [toast] = result.current.toasts;
    expect(toast).toMatchObject({ message: "hello", variant: "info" });
    expect(toast.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    act(() => result.current.dismissToast("unknown"));
    expect(result.current.toasts).toHaveLength(1);
    act(() => result.current.dismissToast(toast.id));
    expect(result.current.toasts).toHaveLength(0);
  });

  it("fails outside its provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useToast())).toThrow("useToast() must be used within a ToastProvider");
  });
});
