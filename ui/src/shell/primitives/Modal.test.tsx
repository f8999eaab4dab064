import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode, useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";
import { CustomSelect } from "./CustomSelect";

const backdropOf = (dialog: HTMLElement) => dialog.parentElement as HTMLElement;

function RenamePage({ dismissible = true, onCancel }: { dismissible?: boolean; onCancel?: () => void }) {
  const [open, setOpen] = useState(false);
  const [nested, setNested] = useState(false);
  const [sort, setSort] = useState("name");
  const close = () => {
    onCancel?.();
    setOpen(false);
  };
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Rename persona
      </button>
      {open && (
        <Modal
          title="Rename persona"
          onCancel={close}
          dismissible={dismissible}
          footer={
            <button type="button" onClick={() => setOpen(false)}>
              Done
            </button>
          }
        >
          <input aria-label="Persona name" defaultValue="Mira" />
          <CustomSelect
            aria-label="Sort"
            value={sort}
            onChange={setSort}
            options={[
              { value: "name", label: "By name" },
              { value: "date", label: "By date" },
            ]}
          />
          <button type="button" onClick={() => setNested(true)}>
            Choose icon
          </button>
          {nested && (
            <Modal title="Choose icon" onCancel={() => setNested(false)}>
              <button type="button">Star</button>
            </Modal>
          )}
        </Modal>
      )}
    </>
  );
}

async function openRename(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "Rename persona" }));
  return screen.getByRole("dialog", { name: "Rename persona" });
}

describe("Modal", () => {
  it("is a labelled modal dialog rendered into the page body", async () => {
    const user = userEvent.setup();
    const { container } = render(<RenamePage />);
    const dialog = await openRename(user);
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(container.contains(dialog)).toBe(false);
    expect(backdropOf(dialog).parentElement).toBe(document.body);
  });

  it("renders in place when asked not to use a portal, with the given width", () => {
    const { container } = render(
      <Modal title="Inline" onCancel={() => {}} portal={false} width="50%">
        Body
      </Modal>,
    );
    const dialog = screen.getByRole("dialog", { name: "Inline" });
    expect(container.contains(dialog)).toBe(true);
    expect(dialog.style.width).toBe("50%");
  });

  it.each([
    ["Escape", async (user: ReturnType<typeof userEvent.setup>) => user.keyboard("{Escape}")],
    ["a click on the backdrop", async (user: ReturnType<typeof userEvent.setup>, dialog: HTMLElement) => user.click(backdropOf(dialog))],
  ])("closes on %s when dismissible", async (_name, act) => {
    const user = userEvent.setup();
    const onCancel = vi.fn();
    render(<RenamePage onCancel={onCancel} />);
    const dialog = await openRename(user);
    await act(user, dialog);
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("ignores Escape and backdrop clicks when not dismissible, and closes through its own button", async () => {
    const user = userEvent.setup();
    const onCancel = vi.fn();
    render(<RenamePage dismissible={false} onCancel={onCancel} />);
    const dialog = await openRename(user);
    await user.keyboard("{Escape}");
    await user.click(backdropOf(dialog));
    expect(screen.getByRole("dialog")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("stays open for clicks inside the panel and for a press in a field released over the backdrop", async () => {
    const user = userEvent.setup();
    render(<RenamePage />);
    const dialog = await openRename(user);
    const field = screen.getByRole("textbox", { name: "Persona name" });
    await user.click(dialog);
    await user.click(field);
    // Selecting text with a drag that ends outside the panel: the browser
    // sends the click to the backdrop, the common ancestor.
    fireEvent.pointerDown(field);
    fireEvent.mouseDown(field);
    fireEvent.pointerUp(backdropOf(dialog));
    fireEvent.mouseUp(backdropOf(dialog));
    fireEvent.click(backdropOf(dialog));
    expect(screen.getByRole("dialog", { name: "Rename persona" })).toBeTruthy();
  });

  it("lets only the topmost of stacked dialogs handle Escape", async () => {
    const user = userEvent.setup();
    render(<RenamePage />);
    await openRename(user);
    await user.click(screen.getByRole("button", { name: "Choose icon" }));
    expect(screen.getAllByRole("dialog")).toHaveLength(2);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "Choose icon" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Rename persona" })).toBeTruthy();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("leaves Escape to an open select menu inside it", async () => {
    const user = userEvent.setup();
    render(<RenamePage />);
    await openRename(user);
    await user.click(screen.getByRole("button", { name: "Sort" }));
    expect(screen.getByRole("listbox")).toBeTruthy();
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Rename persona" })).toBeTruthy();
  });

  it("leaves Escape to an input method that is composing", async () => {
    const user = userEvent.setup();
    render(<RenamePage />);
    await openRename(user);
    fireEvent.keyDown(screen.getByRole("textbox", { name: "Persona name" }), { key: "Escape", isComposing: true });
    expect(screen.getByRole("dialog", { name: "Rename persona" })).toBeTruthy();
  });

  it("takes focus, keeps Tab inside, and gives focus back to the opener when closed", async () => {
    const user = userEvent.setup();
    render(<RenamePage />);
    const dialog = await openRename(user);
    expect(dialog.contains(document.activeElement)).toBe(true);

    const stops: string[] = [];
    for (let i = 0; i < 5; i++) {
      await user.tab();
      const active = document.activeElement as HTMLElement;
      expect(dialog.contains(active)).toBe(true);
      stops.push(active.getAttribute("aria-label") ?? active.textContent ?? "");
    }
    expect(stops).toEqual(["Persona name", "Sort", "Choose icon", "Done", "Persona name"]);
    await user.tab({ shift: true });
    expect(document.activeElement?.textContent).toBe("Done");

    await user.keyboard("{Escape}");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Rename persona" }));
  });

  it.each([
    ["as built for the app", false],
    ["under StrictMode's second run of effects (the test build's page)", true],
  ])("keeps the focus a field asked for, %s", (_, strict) => {
    const page = (open: boolean) => (
      <>
        <button>Open</button>
        {open && (
          <Modal title="New persona" onCancel={() => {}}>
            <input aria-label="Name" autoFocus />
          </Modal>
        )}
      </>
    );
    const wrap = (node: React.ReactNode) => (strict ? <StrictMode>{node}</StrictMode> : node);
    const { rerender } = render(wrap(page(false)));
    screen.getByRole("button", { name: "Open" }).focus();
    rerender(wrap(page(true)));
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Name" }));
  });
});
