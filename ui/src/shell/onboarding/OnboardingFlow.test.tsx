// The first-run flow inside the whole provider stack, against a back end in memory.
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSecureStorageStatus } from "../../ipc/secureStorage";
import { setTransport } from "../../ipc/transport";
import { callsOf, installFakeBackEnd, testQueryClient, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { AppRoot } from "../AppRoot";
import { getErrorReporter, setEnabled } from "../errors/errorReporting";
import { DEMO_SEED_ID } from "./demoGuide";

let backEnd: FakeBackEnd;
let errors: ReturnType<typeof vi.spyOn>;

function emptyLibrary() {
  backEnd.answers.set("search_vault_images_paginated", () => ({ items: [], totalCount: 0, nextCursor: null, tagsByImageId: {} }));
  backEnd.answers.set("seed_demo_image", () => ({ id: DEMO_SEED_ID, isDemo: true }));
}

beforeEach(() => {
  localStorage.clear();
  setSecureStorageStatus("unknown");
  backEnd = installFakeBackEnd();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  setEnabled(false);
});
afterEach(() => setTransport(null));

const renderApp = () => render(<AppRoot client={testQueryClient()} />);
const welcome = () => screen.findByRole("dialog", { name: "Welcome to QuillNook" });
const title = () => document.querySelector(".app-titlebar-title")?.textContent;

describe("the first run", () => {
  it("opens the welcome with seven languages and Explore focused, and refuses to go on without a language", async () => {
    emptyLibrary();
    const user = userEvent.setup();
    renderApp();
    const dialog = await welcome();
    expect(callsOf(backEnd, "seed_demo_image")).toHaveLength(1);
    const explore = within(dialog).getByRole("button", { name: "Explore QuillNook" });
    expect(document.activeElement).toBe(explore);
    const radios = within(dialog).getAllByRole("radio");
    expect(radios.map((radio) => [radio.getAttribute("lang"), radio.textContent, radio.getAttribute("aria-checked")])).toEqual([
      ["en", "English", "false"],
      ["ko", "한국어", "false"],
      ["ja", "日本語", "false"],
      ["zh-CN", "简体中文", "false"],
      ["zh-TW", "繁體中文", "false"],
      ["es", "Español", "false"],
      ["pt", "Português", "false"],
    ]);
    expect(within(dialog).getByText("We've added a demo guide to your library to help you get started.")).toBeTruthy();

    const group = within(dialog).getByRole("radiogroup", { name: "Language" });
    expect(group.getAttribute("data-invalid")).toBe("false");
    await user.click(explore);
    expect(within(dialog).getByRole("alert").textContent).toBe("Please select a language to continue");
    const shaken = within(dialog).getByRole("radiogroup", { name: "Language" });
    expect([shaken.getAttribute("data-invalid"), shaken.getAttribute("aria-invalid")]).toEqual(["true", "true"]);
    expect(shaken).not.toBe(group);
    // Each refused press builds the group anew, so its shake plays again.
    await user.click(within(dialog).getByRole("button", { name: "Set Up API Key" }));
    expect(within(dialog).getByRole("radiogroup", { name: "Language" })).not.toBe(shaken);
    expect(screen.getByRole("dialog", { name: "Welcome to QuillNook" })).toBe(dialog);
  });

  it("switches to Japanese at once, stores it, and after Allow marks onboarding done at All Vault", async () => {
    emptyLibrary();
    const user = userEvent.setup();
    renderApp();
    const dialog = await welcome();
    await user.click(within(dialog).getByRole("radio", { name: "日本語" }));
    expect(screen.getByRole("dialog", { name: "QuillNook へようこそ" })).toBeTruthy();
    expect(within(dialog).getByRole("radio", { name: "日本語" }).getAttribute("aria-checked")).toBe("true");
    expect(document.documentElement.lang).toBe("ja");
    expect(localStorage.getItem("uiLanguage")).toBe("ja");
    await waitFor(() => expect(backEnd.settings.get("include_translations_in_cloud_decompose")).toBe("true"));
    expect(backEnd.settings.get("app_language")).toBe("ja");

    await user.click(within(dialog).getByRole("radio", { name: "English" }));
    await waitFor(() => expect(backEnd.settings.get("include_translations_in_cloud_decompose")).toBe("false"));
    await user.click(within(dialog).getByRole("radio", { name: "日本語" }));
    await user.click(within(dialog).getByRole("button", { name: "QuillNook を使ってみる" }));

    const consent = await screen.findByRole("dialog", { name: "バグ修正にご協力ください" });
    expect(within(consent).getByText("許可しない限り、何も送信されません。設定 > 一般 でいつでも変更できます。")).toBeTruthy();
    await user.click(within(consent).getByRole("button", { name: "許可する" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(backEnd.settings.get("error_reporting_opted_in")).toBe("true");
    expect(backEnd.settings.get("has_completed_onboarding")).toBe("true");
    expect(backEnd.settings.get("app_language")).toBe("ja");
    expect(getErrorReporter().getState().consent).toBe("granted");
    // The frame follows the chosen language too.
    expect(title()).toBe("quillnook — 保管庫全体");
  });

  it("after Set Up API Key and No thanks, stores the refusal and opens Vision Providers", async () => {
    emptyLibrary();
    const user = userEvent.setup();
    renderApp();
    const dialog = await welcome();
    await user.click(within(dialog).getByRole("radio", { name: "English" }));
    await user.click(within(dialog).getByRole("button", { name: "Set Up API Key" }));
    const consent = await screen.findByRole("dialog", { name: "Help us fix bugs" });
    expect(consent.contains(document.activeElement) && document.activeElement?.tagName === "BUTTON").toBe(false);
    await user.click(within(consent).getByRole("button", { name: "No thanks" }));
    await screen.findByRole("heading", { level: 1, name: "Vision Providers" });
    expect(backEnd.settings.get("error_reporting_opted_in")).toBe("false");
    expect(backEnd.settings.get("has_completed_onboarding")).toBe("true");
    expect(getErrorReporter().getState().consent).toBe("denied");
  });

  it("closes and navigates when the answer cannot be stored, leaving the flag unwritten", async () => {
    emptyLibrary();
    backEnd.failingWrites.add("error_reporting_opted_in");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const user = userEvent.setup();
    renderApp();
    const dialog = await welcome();
    await user.click(within(dialog).getByRole("radio", { name: "English" }));
    await user.click(within(dialog).getByRole("button", { name: "Explore QuillNook" }));
    const consent = await screen.findByRole("dialog", { name: "Help us fix bugs" });
    await user.click(within(consent).getByRole("button", { name: "Allow" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(errors).toHaveBeenCalledWith("saving the error-reporting choice failed", expect.any(Error));
    expect(backEnd.settings.has("has_completed_onboarding")).toBe(false);
    expect(getErrorReporter().getState().consent).toBe("denied");
    expect(title()).toBe("quillnook — All Vault");
  });

  it("shows the welcome although the seed is not available", async () => {
    emptyLibrary();
    backEnd.answers.set("seed_demo_image", () => {
      throw "Command seed_demo_image not found";
    });
    renderApp();
    await welcome();
    expect(errors).toHaveBeenCalledWith("seedDemoImage failed", expect.any(Error));
  });
});

describe("a later start", () => {
  it("shows nothing once onboarding is done, and shows nothing when the decision fails", async () => {
    backEnd.settings.set("has_completed_onboarding", "true");
    emptyLibrary();
    const { unmount } = renderApp();
    await waitFor(() => expect(callsOf(backEnd, "get_app_setting").some((args) => args.key === "has_completed_onboarding")).toBe(true));
    await backEnd.settled();
    expect(screen.queryByRole("dialog")).toBeNull();
    // The gallery on screen searches pages of its own; the onboarding probe asks for two images.
    const probes = callsOf(backEnd, "search_vault_images_paginated").filter((args) => (args.input as { limit: number }).limit === 2);
    expect(probes).toEqual([]);
    unmount();

    backEnd.settings.delete("has_completed_onboarding");
    backEnd.answers.set("search_vault_images_paginated", () => {
      throw "database error: no such table";
    });
    renderApp();
    await waitFor(() => expect(errors).toHaveBeenCalledWith("prepareOnboarding failed", expect.any(Error)));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
