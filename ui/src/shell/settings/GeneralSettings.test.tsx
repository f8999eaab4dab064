// The General page against a back end in memory and a stand-in for the error service's fetch.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ERROR_REPORT_ENDPOINT } from "../../endpoints";
import { UI_TEXTS } from "../../i18n/allTexts";
import { commands } from "../../ipc/client";
import { setTransport } from "../../ipc/transport";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { getErrorReporter, setEnabled } from "../errors/errorReporting";
import { RESET_RESTART_GRACE_MS } from "./DangerZone";
import { GeneralSettings } from "./GeneralSettings";

let backEnd: FakeBackEnd;
let openTagTranslation: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  localStorage.clear();
  backEnd = installFakeBackEnd();
  openTagTranslation = vi.fn<() => void>();
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

function renderPage() {
  return renderInApp(<GeneralSettings onOpenTagTranslationSettings={openTagTranslation} />);
}

const toasts = () =>
  Array.from(document.querySelectorAll("[data-toast-viewport] [role=alert]")).map((toast) => [
    toast.getAttribute("data-variant"),
    toast.textContent,
  ]);

describe("language", () => {
  it("switches the interface at once and leaves the tag-translation language alone; the link calls back", async () => {
    const user = userEvent.setup();
    renderPage();
    await user.click(screen.getByRole("button", { name: "Go to tag translation settings" }));
    expect(openTagTranslation).toHaveBeenCalledTimes(1);

    await user.click(screen.getByRole("button", { name: "Language" }));
    await user.click(screen.getByRole("option", { name: "日本語" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("一般");
    expect(localStorage.getItem("uiLanguage")).toBe("ja");
    expect(document.documentElement.lang).toBe("ja");
    expect(callsOf(backEnd, "set_app_setting")).toEqual([]);
  });
});

describe("error reporting", () => {
  const switchOf = () => screen.getByRole("switch", { name: "Send anonymous crash and error reports" });
  const note = () =>
    screen.queryByText(/^(Sanitized error reports are being collected|Off — no error reports are sent)/)?.textContent ?? null;

  it("shows off and no note while loading, reads only exactly true as on, and follows the stored answer", async () => {
    let answer: (value: string | null) => void = () => {};
    backEnd.answers.set("get_app_setting", () => new Promise((resolve) => (answer = resolve)));
    const user = userEvent.setup();
    renderPage();
    expect(switchOf().getAttribute("aria-checked")).toBe("false");
    expect(note()).toBeNull();
    act(() => answer("TRUE"));
    await waitFor(() => expect(note()).toBe("Off — no error reports are sent."));
    expect(switchOf().getAttribute("aria-checked")).toBe("false");

    backEnd.answers.delete("get_app_setting");
    await user.click(switchOf());
    await waitFor(() => expect(switchOf().getAttribute("aria-checked")).toBe("true"));
    expect(backEnd.settings.get("error_reporting_opted_in")).toBe("true");
    expect(note()).toMatch(/^Sanitized error reports are being collected/);
    expect(getErrorReporter().getState().consent).toBe("granted");

    // The failed write is itself reported; the development build only logs it.
    vi.spyOn(console, "warn").mockImplementation(() => {});
    backEnd.failingWrites.add("error_reporting_opted_in");
    await user.click(switchOf());
    await waitFor(() => expect(callsOf(backEnd, "set_app_setting")).toHaveLength(2));
    expect(switchOf().getAttribute("aria-checked")).toBe("true");
    expect(backEnd.settings.get("error_reporting_opted_in")).toBe("true");
    expect(getErrorReporter().getState().consent).toBe("granted");
  });
});

describe("the bug report", () => {
  it("sends the trimmed text with consent denied, keeps it after a failure and closes after a success", async () => {
    setEnabled(false);
    expect(getErrorReporter().getState().consent).toBe("denied");
    const fetch = vi
      .spyOn(window, "fetch")
      .mockResolvedValueOnce(new Response("{}", { status: 500 }))
      .mockResolvedValueOnce(new Response("{}", { status: 202 }));
    const user = userEvent.setup();
    renderPage();
    await user.click(screen.getByRole("button", { name: "Report a bug" }));
    const dialog = screen.getByRole("dialog", { name: "Report a bug" });
    const field = within(dialog).getByRole("textbox");
    const send = within(dialog).getByRole("button", { name: "Send report" });
    expect(document.activeElement).toBe(field);

    await user.type(field, "   ");
    expect(send.hasAttribute("disabled")).toBe(true);
    await user.type(field, "the grid froze  ");
    await user.click(send);
    await waitFor(() => expect(toasts()).toEqual([["error", "Couldn't send the report right now. Please try again later."]]));
    expect(screen.getByRole("dialog", { name: "Report a bug" })).toBeTruthy();
    expect((field as HTMLTextAreaElement).value).toBe("   the grid froze  ");
    const [url, init] = fetch.mock.calls[0];
    expect(url).toBe(ERROR_REPORT_ENDPOINT);
    const body = JSON.parse(String(init?.body)) as { message: string; level: string; metadata: Record<string, unknown> };
    expect([body.message, body.level, body.metadata.source, body.metadata.userReport]).toEqual([
      "User bug report",
      "warn",
      "manual-report",
      "the grid froze",
    ]);

    await user.click(send);
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Report a bug" })).toBeNull());
    expect(toasts()).toContainEqual(["success", "Thanks — your report was sent."]);
  });
});

describe("clearing the cache", () => {
  it.each([
    [{ freedBytes: 1_048_576, removedFiles: 4, failedFiles: 3 }, ["success", "Cache cleared — 1.0 MB freed. 3 files in use were skipped."]],
    [{ freedBytes: 1_048_576, removedFiles: 4, failedFiles: 0 }, ["success", "Cache cleared — 1.0 MB freed."]],
    [{ removedFiles: 0, failedFiles: 0 }, ["success", "Cache cleared — 0 B freed."]],
  ])("answers %o with one toast", async (result, toast) => {
    backEnd.answers.set("clear_app_cache", () => result);
    const user = userEvent.setup();
    renderPage();
    await user.click(screen.getByRole("button", { name: "Clear cache" }));
    await waitFor(() => expect(toasts()).toEqual([toast]));
  });

  it("shows the failure as its kind and is usable again; the button reads Clearing… while it runs", async () => {
    let fail: (error: string) => void = () => {};
    backEnd.answers.set("clear_app_cache", () => new Promise((_, reject) => (fail = reject)));
    const user = userEvent.setup();
    renderPage();
    await user.click(screen.getByRole("button", { name: "Clear cache" }));
    const busy = screen.getByRole("button", { name: "Clearing…" });
    expect(busy.hasAttribute("disabled")).toBe(true);
    act(() => fail("invalid path: the cache folder is unknown"));
    await waitFor(() => expect(toasts()).toEqual([["error", "A file's location isn't valid."]]));
    expect(screen.getByRole("button", { name: "Clear cache" }).hasAttribute("disabled")).toBe(false);
  });
});

describe("the reset", () => {
  async function openReset(user: ReturnType<typeof userEvent.setup>) {
    await user.click(screen.getByRole("button", { name: "Reset…" }));
    const dialog = screen.getByRole("dialog", { name: "Reset all local data" });
    return { dialog, field: within(dialog).getByRole("textbox"), button: () => within(dialog).getAllByRole("button")[0] };
  }

  it("enables Reset everything only for exactly RESET", async () => {
    const user = userEvent.setup();
    renderPage();
    const { field, button } = await openReset(user);
    expect(document.activeElement).toBe(field);
    for (const typed of ["reset", " RESET", "RESET ", "RESETS", ""]) {
      await user.clear(field);
      if (typed) await user.type(field, typed);
      expect([typed, button().hasAttribute("disabled"), button().style.opacity]).toEqual([typed, true, "0.5"]);
    }
    await user.clear(field);
    await user.type(field, "RESET");
    expect([button().hasAttribute("disabled"), button().style.opacity]).toEqual([false, "1"]);
  });

  it("shows a failure in the dialog and allows another try; dismissing forgets the text and the error", async () => {
    backEnd.answers.set("reset_local_data", () => {
      throw "io error: Permission denied";
    });
    const user = userEvent.setup();
    renderPage();
    let { dialog, field, button } = await openReset(user);
    await user.type(field, "RESET");
    await user.click(button());
    await within(dialog).findByRole("alert");
    expect(within(dialog).getByRole("alert").textContent).toBe("io error: Permission denied");
    expect([button().textContent, button().hasAttribute("disabled")]).toEqual(["Reset everything", false]);

    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    ({ dialog, field } = await openReset(user));
    expect((field as HTMLInputElement).value).toBe("");
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("stays Resetting… when the call ends without a reply, also after closing and reopening", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failure = new Error("Load failed");
    vi.spyOn(commands, "resetLocalData").mockRejectedValue(failure);
    const user = userEvent.setup();
    renderPage();
    const { field, button } = await openReset(user);
    await user.type(field, "RESET");
    await user.click(button());
    await waitFor(() => expect(warn).toHaveBeenCalledWith("resetLocalData call ended without a reply (restart in progress?)", failure));
    expect([button().textContent, button().hasAttribute("disabled")]).toEqual(["Resetting…", true]);

    await user.click(screen.getByRole("button", { name: "Cancel" }));
    const reopened = await openReset(user);
    expect([reopened.button().textContent, reopened.button().hasAttribute("disabled")]).toEqual(["Resetting…", true]);
  });

  it("tells the user to restart when the restart has not come after the grace period", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // The back end accepted the reset; the page is never replaced.
    backEnd.answers.set("reset_local_data", () => null);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    renderPage();
    const { dialog, field, button } = await openReset(user);
    await user.type(field, "RESET");
    await user.click(button());
    await waitFor(() => expect(callsOf(backEnd, "reset_local_data")).toHaveLength(1));
    act(() => vi.advanceTimersByTime(RESET_RESTART_GRACE_MS - 1));
    expect(within(dialog).queryByRole("status")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(within(dialog).getByRole("status").textContent).toBe(
      "The app did not restart by itself. Quit QuillNook and open it again to finish the reset.",
    );
    expect(button().textContent).toBe("Resetting…");

    // Closed, the block keeps the hint, in the interface language.
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await user.click(screen.getByRole("button", { name: "Language" }));
    await user.click(screen.getByRole("option", { name: "日本語" }));
    expect(screen.getByRole("status").textContent).toBe(UI_TEXTS.ja.dangerZone.restartHint);
  });
});
