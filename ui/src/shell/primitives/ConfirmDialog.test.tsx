import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";

describe("ConfirmDialog", () => {
  it("asks with Cancel first and each answer after it, in its tone, disabled when it says so", async () => {
    const cancel = vi.fn();
    const replace = vi.fn();
    const append = vi.fn();
    const remove = vi.fn();
    const { rerender } = render(
      <ConfirmDialog
        title="Load into basket"
        message="The basket is not empty."
        cancelLabel="Cancel"
        actions={[
          { label: "Replace", tone: "danger", onClick: replace },
          { label: "Add to end", tone: "accent", onClick: append },
        ]}
        onCancel={cancel}
        buttonClassName="studio-button"
      />,
    );
    const dialog = screen.getByRole("dialog", { name: "Load into basket" });
    expect(dialog.textContent).toContain("The basket is not empty.");
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((button) => [button.textContent, button.className])).toEqual([
      ["Cancel", "studio-button"],
      ["Replace", "studio-button danger"],
      ["Add to end", "studio-button accent-glass-button"],
    ]);
    await userEvent.click(screen.getByRole("button", { name: "Add to end" }));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect([cancel.mock.calls.length, replace.mock.calls.length, append.mock.calls.length]).toEqual([1, 0, 1]);

    rerender(
      <ConfirmDialog
        title="Delete template"
        message="Delete it?"
        cancelLabel="Cancel"
        actions={[{ label: "Delete", tone: "danger", disabled: true, onClick: remove }]}
        onCancel={cancel}
        buttonClassName="studio-button"
      />,
    );
    expect((screen.getByRole("button", { name: "Delete" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
