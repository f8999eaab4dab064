import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../i18n";
import { DemoBadge } from "./DemoBadge";
import { DemoDeleteConfirmModal } from "./DemoDeleteConfirmModal";
import { DemoTips } from "./DemoTips";

const inEnglish = (node: React.ReactNode) => render(<I18nProvider>{node}</I18nProvider>);

describe("the demo guide's pieces", () => {
  it("lists the four tips in order for demo metadata, and nothing otherwise", () => {
    const { container, rerender } = inEnglish(<DemoTips metadata='{"demo":true,"notes":["templates"]}' />);
    expect(screen.getByRole("heading", { level: 3 }).textContent).toBe("Quick tips");
    expect(Array.from(container.querySelectorAll(".demo-tips li strong")).map((title) => title.textContent)).toEqual([
      "Atomic Tokens & Basket",
      "Analysis Persona",
      "Tag Insights",
      "{Variable} Templates",
    ]);
    expect(container.querySelector(".demo-tips li")?.textContent).toBe(
      "Atomic Tokens & Basket Click tags to collect them in the basket, then copy the prompt instantly in a FLUX or SDXL style format.",
    );
    rerender(
      <I18nProvider>
        <DemoTips metadata='{"demo":"true"}' />
      </I18nProvider>,
    );
    expect(container.innerHTML).toBe("");
  });

  it("labels the badge with its tooltip", () => {
    inEnglish(<DemoBadge placement="card" />);
    const badge = screen.getByLabelText("Guide. Built-in tutorial guide. (Excluded from cloud sync)");
    expect([badge.className, badge.textContent, badge.title]).toEqual([
      "demo-badge demo-badge--card",
      "Guide",
      "Built-in tutorial guide. (Excluded from cloud sync)",
    ]);
  });

  it("confirms a delete with Delete focused, cancels on Escape, disables Delete while pending and shows an error", async () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const user = userEvent.setup();
    const view = (isPending: boolean, errorMessage: string | null) => (
      <I18nProvider>
        <DemoDeleteConfirmModal onConfirm={onConfirm} onCancel={onCancel} isPending={isPending} errorMessage={errorMessage} />
      </I18nProvider>
    );
    const { rerender } = render(view(false, null));
    const dialog = screen.getByRole("dialog", { name: "Delete the demo guide?" });
    const remove = within(dialog).getByRole("button", { name: "Delete" });
    expect(document.activeElement).toBe(remove);
    await user.click(remove);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    await user.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledTimes(1);

    rerender(view(true, null));
    expect(remove.hasAttribute("disabled")).toBe(true);
    rerender(view(false, "database error: disk I/O error"));
    expect(within(dialog).getByRole("alert").textContent).toBe("database error: disk I/O error");
  });
});
