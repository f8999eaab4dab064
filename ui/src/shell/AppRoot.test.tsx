// The whole stack against a back end in memory: title and marks, settings, appearance with
// reconcile and rollback, and the unlock banner.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSecureStorageStatus } from "../ipc/secureStorage";
import { setTransport } from "../ipc/transport";
import { callsOf, installFakeBackEnd, testQueryClient, type FakeBackEnd } from "../testing/fakeBackEnd";
import { AppRoot } from "./AppRoot";

let backEnd: FakeBackEnd;
const root = document.documentElement;

function paintedAs({ theme = "dark", tagColors = "color", accent = "#8B5CF6" } = {}) {
  root.setAttribute("data-theme", theme);
  root.setAttribute("data-tag-colors", tagColors);
  root.style.setProperty("--color-accent", accent);
}

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute("style");
  paintedAs();
  setSecureStorageStatus("unknown");
  backEnd = installFakeBackEnd();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => setTransport(null));

function renderApp() {
  return render(<AppRoot client={testQueryClient()} />);
}

// The gallery's loading skeleton is a status too; the banner is the one with its own class.
const bannerElement = () => document.querySelector<HTMLElement>(".secure-storage-banner");
const findBanner = () =>
  waitFor(() => {
    const banner = bannerElement();
    if (!banner) throw new Error("no unlock banner yet");
    return banner;
  });

const title = () => document.querySelector(".app-titlebar-title")?.textContent;
const activeRows = () =>
  Array.from(document.querySelectorAll('.app-sidebar .sidebar-row[data-active="true"]')).map((row) => row.textContent);

describe("the frame", () => {
  it("starts at All Vault, runs the start-up work once, and moves title and marks with the sidebar", async () => {
    const user = userEvent.setup();
    renderApp();
    expect(title()).toBe("quillnook — All Vault");
    expect(activeRows()).toEqual(["All Vault"]);
    await waitFor(() => expect(callsOf(backEnd, "unlock_secure_storage")).toHaveLength(1));
    expect(callsOf(backEnd, "regenerate_missing_thumbnails")).toHaveLength(1);
    // The root's own subscriptions (the close guard's among them); the vault screen's import control listens to the drag events.
    const listened = () =>
      backEnd.calls
        .filter(([command]) => command === "plugin:event|listen")
        .map(([, args]) => String(args.event))
        .filter((event) => !event.startsWith("shell://drag-"));
    // The close guard comes with the sync area's own script, fetched once the root has drawn.
    // Under load the first import of that script alone can take seconds.
    await waitFor(() => expect(listened()).toContain("sync-close-requested"));
    expect(listened().sort()).toEqual([
      "import-close-requested",
      "source-image-thumbnail-ready",
      "source-image-thumbnails-ready",
      "sync-close-requested",
    ]);

    for (const [row, expected] of [
      ["Inbox", "Inbox"],
      ["Templates", "Prompt Templates"],
      ["Tag Insights", "Tag Insights"],
      ["Settings", "Settings"],
    ]) {
      await user.click(screen.getByRole("button", { name: row }));
      await waitFor(() => expect(title()).toBe(`quillnook — ${expected}`));
      expect(activeRows()).toEqual([row]);
    }
    // Settings opens General.
    expect(await screen.findByRole("heading", { level: 1, name: "General" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "quillnook" }));
    await waitFor(() => expect(title()).toBe("quillnook — All Vault"));
    expect(callsOf(backEnd, "regenerate_missing_thumbnails")).toHaveLength(1);
    expect(callsOf(backEnd, "unlock_secure_storage")).toHaveLength(1);
  });

  it("opens Vision Providers from the connection status, whose label follows the key state", async () => {
    const user = userEvent.setup();
    renderApp();
    const status = screen.getByTitle("Open Vision Provider settings");
    await waitFor(() => expect(status.textContent).toBe("Cloud · Missing Key"));
    expect(status.querySelector(".app-titlebar-status-dot")?.getAttribute("data-connected")).toBe("false");
    await user.click(status);
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Vision Providers"));
    expect(screen.getByRole("button", { name: "Vision Providers" }).getAttribute("aria-current")).toBe("page");
    expect(activeRows()).toEqual(["Settings"]);
  });

  it("shows the page's own window buttons on Linux, and presses on them never drag", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    const user = userEvent.setup();
    renderApp();
    await user.click(screen.getByRole("button", { name: "Minimize" }));
    await user.click(screen.getByRole("button", { name: "Close" }));
    await user.pointer({ keys: "[MouseLeft]", target: document.querySelector(".app-titlebar-title")! });
    const windowCalls = backEnd.calls.map(([command]) => command).filter((command) => command.startsWith("plugin:window|"));
    expect(windowCalls).toEqual(["plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging"]);
    expect(document.querySelector(".app-titlebar-traffic-light-spacer")).toBeNull();
  });
});

describe("appearance", () => {
  async function openGeneral(user: ReturnType<typeof userEvent.setup>) {
    await user.click(screen.getByRole("button", { name: "Settings" }));
    await screen.findByRole("heading", { level: 3, name: "Appearance" });
  }

  it("on a first start keeps dark and purple and writes the tag-colour mirror", async () => {
    renderApp();
    await waitFor(() => expect(localStorage.getItem("tagColorMode")).toBe("color"));
    expect([root.dataset.theme, root.style.getPropertyValue("--color-accent")]).toEqual(["dark", "#8B5CF6"]);
    expect(localStorage.getItem("theme")).toBeNull();
    expect(localStorage.getItem("accentColor")).toBeNull();
  });

  it.each([
    {
      name: "stored values win over the first paint",
      mirrors: { theme: "light", accentColor: "amber", tagColorMode: "mono" },
      stored: { theme: "dark", accent_color: "rose" },
      root: { theme: "dark", tagColors: "color", accent: "#F43F5E" },
      after: { theme: "dark", accentColor: "rose", tagColorMode: "color" },
    },
    {
      name: "absent theme and accent leave the first paint",
      mirrors: { theme: "light", accentColor: "rose" },
      stored: {},
      root: { theme: "light", tagColors: "color", accent: "#F43F5E" },
      after: { theme: "light", accentColor: "rose", tagColorMode: "color" },
    },
    {
      name: "an accent that is no preset becomes purple, a bad theme is ignored",
      mirrors: { accentColor: "rose" },
      stored: { accent_color: "teal", theme: "sepia", tag_color_mode: "MONO" },
      root: { theme: "dark", tagColors: "color", accent: "#8B5CF6" },
      after: { theme: null, accentColor: "purple", tagColorMode: "color" },
    },
  ])("$name", async ({ mirrors, stored, root: expected, after }) => {
    for (const [key, value] of Object.entries(mirrors)) localStorage.setItem(key, value);
    for (const [key, value] of Object.entries(stored)) backEnd.settings.set(key, value);
    paintedAs({
      theme: mirrors.theme ?? "dark",
      tagColors: (mirrors as { tagColorMode?: string }).tagColorMode ?? "color",
      accent: mirrors.accentColor === "rose" ? "#F43F5E" : mirrors.accentColor === "amber" ? "#F59E0B" : "#8B5CF6",
    });
    renderApp();
    await waitFor(() =>
      expect({
        theme: localStorage.getItem("theme"),
        accentColor: localStorage.getItem("accentColor"),
        tagColorMode: localStorage.getItem("tagColorMode"),
      }).toEqual(after),
    );
    expect({ theme: root.dataset.theme, tagColors: root.dataset.tagColors, accent: root.style.getPropertyValue("--color-accent") }).toEqual(
      expected,
    );
  });

  it("applies Light and Rose after the back end stored them, marks them, and keeps Dark when the write fails", async () => {
    const user = userEvent.setup();
    renderApp();
    await openGeneral(user);
    const dark = screen.getByRole("button", { name: "Dark" });
    expect(dark.getAttribute("aria-pressed")).toBe("true");

    backEnd.failingWrites.add("theme");
    await user.click(screen.getByRole("button", { name: "Light" }));
    await waitFor(() => expect(callsOf(backEnd, "set_app_setting")).toHaveLength(1));
    expect([root.dataset.theme, localStorage.getItem("theme")]).toEqual(["dark", null]);
    expect(screen.getByRole("button", { name: "Dark" }).getAttribute("aria-pressed")).toBe("true");

    backEnd.failingWrites.clear();
    await user.click(screen.getByRole("button", { name: "Light" }));
    await waitFor(() => expect(root.dataset.theme).toBe("light"));
    expect([localStorage.getItem("theme"), backEnd.settings.get("theme")]).toEqual(["light", "light"]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Light" }).getAttribute("aria-pressed")).toBe("true"));

    await user.click(screen.getByRole("button", { name: "Rose" }));
    await waitFor(() => expect(root.style.getPropertyValue("--color-accent")).toBe("#F43F5E"));
    expect(root.style.getPropertyValue("--color-accent-rgb")).toBe("244, 63, 94");
    expect(localStorage.getItem("accentColor")).toBe("rose");
    await waitFor(() => expect(screen.getByRole("button", { name: "Rose" }).getAttribute("aria-pressed")).toBe("true"));
    expect(screen.getByRole("button", { name: "Purple" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("shows Monotone at once and rolls it back when the write fails, then reads the setting again", async () => {
    const user = userEvent.setup();
    renderApp();
    await openGeneral(user);
    await waitFor(() => expect(localStorage.getItem("tagColorMode")).toBe("color"));
    const reads = () => callsOf(backEnd, "get_app_setting").filter((args) => args.key === "tag_color_mode").length;
    const readsBefore = reads();

    let failWrite: (text: string) => void = () => {};
    backEnd.answers.set("set_app_setting", () => new Promise((_, reject) => (failWrite = reject)));
    const group = screen.getByRole("group", { name: "Tag Colors" });
    await user.click(within(group).getByRole("button", { name: "Monotone" }));
    expect([root.dataset.tagColors, localStorage.getItem("tagColorMode")]).toEqual(["mono", "mono"]);
    await waitFor(() => expect(callsOf(backEnd, "set_app_setting")).toHaveLength(1));
    failWrite("database error: disk I/O error");
    await waitFor(() => expect(root.dataset.tagColors).toBe("color"));
    expect(localStorage.getItem("tagColorMode")).toBe("color");
    await waitFor(() => expect(reads()).toBeGreaterThan(readsBefore));
  });
});

describe("the unlock banner", () => {
  it("shows for a canceled keychain, says still canceled after Try again, hides, and returns after a new cancel", async () => {
    const user = userEvent.setup();
    backEnd.keychain = "canceled";
    renderApp();
    const banner = await findBanner();
    expect(banner.textContent).toContain("Access to your secure keys was canceled");
    expect(banner.querySelector(".secure-storage-banner-note")).toBeNull();

    await user.click(within(banner).getByRole("button", { name: "Try again" }));
    await waitFor(() =>
      expect(banner.querySelector(".secure-storage-banner-note")?.textContent).toBe(
        "Still canceled. Choose “Allow” or “Always Allow” in the system dialog to continue.",
      ),
    );
    expect(callsOf(backEnd, "retry_secure_storage_unlock")).toHaveLength(1);

    await user.click(within(banner).getByRole("button", { name: "Hide" }));
    expect(bannerElement()).toBeNull();
    act(() => setSecureStorageStatus("canceled"));
    expect(bannerElement()).toBeNull();
    act(() => setSecureStorageStatus("unlocked"));
    act(() => setSecureStorageStatus("canceled"));
    expect(bannerElement()!).toBeTruthy();

    backEnd.keychain = "unlocked";
    await user.click(within(bannerElement()!).getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(bannerElement()).toBeNull());
  });

  it("keeps the banner with the unavailable note when the retry call itself fails", async () => {
    const user = userEvent.setup();
    backEnd.keychain = "canceled";
    renderApp();
    const banner = await findBanner();
    backEnd.answers.set("retry_secure_storage_unlock", () => {
      throw new Error("bridge down");
    });
    await user.click(within(banner).getByRole("button", { name: "Try again" }));
    await waitFor(() =>
      expect(banner.querySelector(".secure-storage-banner-note")?.textContent).toBe(
        "Couldn't open the system keychain. Try again in a moment.",
      ),
    );
    expect(bannerElement()!).toBe(banner);
  });
});

describe("the start-up work", () => {
  it("runs once under the development checks, which mount effects twice", async () => {
    const { StrictMode } = await import("react");
    render(
      <StrictMode>
        <AppRoot client={testQueryClient()} />
      </StrictMode>,
    );
    await waitFor(() => expect(callsOf(backEnd, "unlock_secure_storage")).toHaveLength(1));
    await backEnd.settled();
    expect(callsOf(backEnd, "unlock_secure_storage")).toHaveLength(1);
    expect(callsOf(backEnd, "regenerate_missing_thumbnails")).toHaveLength(1);
  });

  it("keeps the banner hidden and the start going when the unlock call fails", async () => {
    backEnd.answers.set("unlock_secure_storage", () => {
      throw new Error("bridge down");
    });
    backEnd.answers.set("regenerate_missing_thumbnails", () => {
      throw "background task error: join failed";
    });
    renderApp();
    await waitFor(() => expect(console.error).toHaveBeenCalledWith("unlockSecureStorage failed", expect.any(Error)));
    expect(console.error).toHaveBeenCalledWith("regenerateMissingThumbnails failed", expect.any(Error));
    expect(bannerElement()).toBeNull();
    expect(title()).toBe("quillnook — All Vault");
  });
});
