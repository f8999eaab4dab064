// The window for a keyboard alone, in the app's own engine, WebKitGTK (its MiniBrowser driven by
// WebKitWebDriver on an X server of the test's own), against quillnook-devserver. WebKit draws
// the focus ring its own way and clips it where Chromium's tests cannot see, so each Tab stop of
// the main screens is shot focused and unfocused and the ring must show along all four sides of
// the control. Screenshots of the focused screens go to test-artifacts/.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { invokeCommand } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import type { Devserver } from "../support/devserver";
import { changedAlongSides, type Box, type SidesChanged } from "../support/focusRing";
import type { WebKitPage } from "../support/webkit";
import { useWebKitApp } from "../support/webkitApp";

// WebKit under Xvfb draws in software: two shots a stop take seconds on a loaded machine.
const CASE_TIMEOUT = 300_000;

/** A folder with a sub-folder, collapsed at first in every folder picker. */
const PICKER_FOLDERS = { parent: "Harbour", child: "Piers" };

/**
 * A ring cut off by an ancestor still shows along one or two sides; one drawn whole changes
 * nearly all of each side (a round corner and the band's ends leave a little out).
 */
const WHOLE_SIDE = 0.5;

describe("the window for a keyboard alone, in WebKitGTK", () => {
  const app = useWebKitApp("qn-keys-webkit-");
  let server: Devserver;
  let page: WebKitPage;

  beforeAll(async () => {
    ({ server, page } = app);
    const parent = await invokeCommand(server, "create_template_folder", { input: { name: PICKER_FOLDERS.parent, parentId: null } });
    const child = await invokeCommand(server, "create_template_folder", {
      input: { name: PICKER_FOLDERS.child, parentId: (parent.data as { id: string }).id },
    });
    expect([parent.status, child.status]).toEqual(["ok", "ok"]);
    await page.setViewport(1280, 800);
  });

  /** The vault, fresh from a load, with its cards drawn. */
  async function openVault() {
    await page.goto(server.url);
    await page.waitFor(() => document.querySelectorAll(".source-card__open").length > 3 && document.fonts.status === "loaded");
  }

  /** Puts the focus on the first element the selector finds whose text holds `text`. */
  const focusOn = (selector: string, text = "") =>
    page.evaluate(
      (css, words) => {
        const element = Array.from(document.querySelectorAll<HTMLElement>(css)).find((e) => e.textContent?.includes(words));
        element?.focus();
        return element !== undefined;
      },
      selector,
      text,
    );

  const shown = (selector: string) => page.waitFor((css) => document.querySelector(css) !== null, selector);

  /** Puts the focus on the element as focusOn does and presses Enter on it. */
  async function enterOn(selector: string, text = "") {
    expect(await focusOn(selector, text)).toBe(true);
    await page.press("Enter");
  }

  /** The vault fresh from a load, then, by keyboard, the view of the sidebar's row, once `ready` shows. */
  async function openView(label: string, ready: string) {
    await openVault();
    await enterOn(".app-sidebar .sidebar-row", label);
    await shown(ready);
  }

  /** The settings, by keyboard, at the section the row names, once `ready` shows. */
  async function openSettings(label: string, ready: string) {
    await openView("Settings", ".settings-nav");
    await enterOn(".settings-nav .sidebar-row", label);
    await shown(ready);
  }

  /** The focused element's text (or label) and its aria-pressed. */
  const activeLabel = () =>
    page.evaluate(() => {
      const element = document.activeElement as HTMLElement;
      return {
        text: (element.getAttribute("aria-label") ?? element.textContent ?? "").trim(),
        pressed: element.getAttribute("aria-pressed"),
      };
    });

  /** Where the focus is: the element's tag and classes, and its text (or label). */
  const focused = () =>
    page.evaluate(() => {
      const element = document.activeElement as HTMLElement;
      return `${element.tagName}.${Array.from(element.classList).join(".")} ${(element.getAttribute("aria-label") ?? element.textContent ?? "").trim().slice(0, 40)}`.trim();
    });

  /** Opens the first card's inspector by keyboard; answers the card's image. */
  async function openInspector(): Promise<string> {
    await openVault();
    expect(await focusOn(".source-card__open")).toBe(true);
    const image = await page.evaluate(() => document.activeElement!.closest<HTMLElement>(".source-card")!.dataset.imageId!);
    await page.press("Enter");
    await shown(".inspector-modal .tag-chip");
    return image;
  }

  interface Stop {
    label: string;
    sides: SidesChanged;
  }

  /**
   * Presses Tab from where the focus is and checks each stop it reaches, until a stop matches
   * `until` (included) or, with "cycle", until the focus comes back to the first stop.
   */
  async function walk(name: string, until: string): Promise<{ stops: Stop[]; reached: number }> {
    const work = await mkdtemp(join(tmpdir(), "qn-ring-"));
    const stops: Stop[] = [];
    const measured = new Set<string>();
    let reached = 0;
    // A panel still easing in would differ between the two shots for reasons of its own.
    await page.waitFor(() => document.getAnimations().every((animation) => animation.playState !== "running"));
    try {
      for (let n = 0; n < 60; n++) {
        await page.press("Tab");
        const at = await page.evaluate(
          (css, first) => {
            const element = document.activeElement as HTMLElement;
            // A field without a border of its own is drawn by the label around it.
            const bare = element instanceof HTMLInputElement && getComputedStyle(element).borderTopWidth === "0px";
            const drawn = bare ? (element.closest("label") ?? element) : element;
            const { x, y, width, height } = drawn.getBoundingClientRect();
            const again = element.hasAttribute("data-first-stop");
            if (first) element.setAttribute("data-first-stop", "");
            const label = (element.getAttribute("aria-label") ?? element.textContent ?? "").trim().slice(0, 40);
            const native = element.matches('input[type="range"], [role="separator"]');
            // A control and the element it sits in: the same control in another list is clipped by another box.
            const kind = [element.parentElement, element]
              .map(
                (node) =>
                  `${node?.tagName}.${Array.from(node?.classList ?? [])
                    .sort()
                    .join(".")}`,
              )
              .join(" > ");
            return { label, box: { x, y, width, height } as Box, native, kind, again, last: css !== "cycle" && element.matches(css) };
          },
          until,
          n === 0,
        );
        if (at.again) break;
        reached += 1;
        // One control of each kind in each place is shot: the rest of a list of chips or rows draw
        // their ring by the same rule, and two shots a stop are most of what the walk costs.
        if (measured.has(at.kind) && !at.last) continue;
        measured.add(at.kind);
        const focused = join(work, "focused.png");
        const unfocused = join(work, "unfocused.png");
        await page.screenshot(focused);
        if (n === 0) await page.screenshot(artifactPath(`keyboard-webkit-${name}.png`));
        await page.evaluate(() => {
          const element = document.activeElement as HTMLElement;
          element.setAttribute("data-blurred-stop", "");
          element.blur();
        });
        await page.screenshot(unfocused);
        await page.evaluate(() => {
          const element = document.querySelector<HTMLElement>("[data-blurred-stop]")!;
          element.removeAttribute("data-blurred-stop");
          element.focus();
        });
        // The engine rings a slider's track, inside its box at a height of its own, where no
        // ancestor can cut it off, and a panel's separator lights its line, not a ring: only the
        // rings the page draws around its controls are measured.
        if (!at.native) stops.push({ label: at.label, sides: await changedAlongSides(focused, unfocused, at.box) });
        if (at.last) break;
      }
    } finally {
      await page.evaluate(() => document.querySelector("[data-first-stop]")?.removeAttribute("data-first-stop"));
      await rm(work, { recursive: true, force: true });
    }
    return { stops, reached };
  }

  const cutOff = (stops: Stop[]) => stops.filter(({ sides }) => Math.min(sides.left, sides.right, sides.top, sides.bottom) < WHOLE_SIDE);

  const SCREENS: { name: string; open: () => Promise<void>; until: string }[] = [
    {
      // The sidebar's persona list and the tag cloud scroll: a ring must not end at their edges.
      name: "vault",
      open: async () => {
        await openVault();
        expect(await focusOn(".app-sidebar .sidebar-row")).toBe(true);
      },
      until: ".source-card__open",
    },
    {
      // The chunks' chips lie in blocks that contain their own painting.
      name: "inspector",
      open: async () => {
        await openInspector();
      },
      until: "cycle",
    },
    {
      // The list of folders and templates contains its own painting; the search field has no border of its own.
      name: "template-studio",
      open: async () => {
        await openView("Templates", ".template-folder-button");
        await enterOn(".template-folder-button", "Seaside");
        await shown(".template-row-button");
        expect(await focusOn(".studio-button", "New Template")).toBe(true);
      },
      until: ".template-row-button",
    },
    {
      // The list scrolls, its group headers stick to its top, and the examples scroll sideways.
      // The chosen sort is pressed, not disabled: it keeps the focus and its Tab stop.
      name: "tag-insights",
      open: async () => {
        await openView("Tag Insights", ".tag-insights-row");
        await enterOn("[role=group] button", "Name");
        expect(await activeLabel()).toEqual({ text: "Name", pressed: "true" });
        expect(await focusOn(".tag-insights-list input[type=search]")).toBe(true);
      },
      until: ".tag-insights-example",
    },
    {
      // The plan's radios and the key's form.
      name: "ai-providers",
      open: async () => {
        await openSettings("AI Settings", ".ai-plan-option");
        expect(await focusOn(".settings-detail .custom-select-trigger")).toBe(true);
      },
      until: ".ai-link-button",
    },
    {
      // The settings' sections down to the only control of a drive not connected.
      name: "sync",
      open: async () => {
        await openSettings("Sync", ".sync-card .sync-button");
        expect(await focusOn(".settings-nav .sidebar-row", "General")).toBe(true);
      },
      until: ".sync-button",
    },
    {
      // The current accent is drawn with an outline of its own.
      name: "general-settings",
      open: async () => {
        await openView("Settings", ".accent-swatch");
        expect(await focusOn(".settings-inline-link")).toBe(true);
      },
      until: ".appearance-card-option",
    },
  ];

  it(
    "gives the focus back to the card when a tag chosen in the inspector has filtered the grid behind it",
    async () => {
      const image = await openInspector();
      const before = await page.evaluate(() => document.querySelectorAll(".source-card").length);
      await enterOn(".inspector-modal .tag-chip");
      await page.waitFor((count) => document.querySelectorAll(".source-card").length !== count, before);
      await page.press("Escape");
      await page.waitFor(() => document.querySelector(".inspector-modal") === null);
      const focused = await page.evaluate(
        () => document.activeElement?.closest<HTMLElement>(".source-card")?.dataset.imageId ?? document.activeElement?.tagName,
      );
      expect(focused).toBe(image);
    },
    CASE_TIMEOUT,
  );

  it(
    "reaches a sub-folder in the folder picker by keyboard, and Escape closes the picker only",
    async () => {
      await openView("Templates", ".template-folder-button");
      await enterOn(".studio-button", "New Template");
      await shown("[role=dialog] .folder-picker-trigger");
      const state = () =>
        page.evaluate(() => {
          const active = document.activeElement as HTMLElement;
          return {
            dialog: document.querySelector("[role=dialog]") !== null,
            picker: document.querySelector("[role=dialog] .folder-picker") !== null,
            focus: active.classList.contains("folder-picker-trigger") ? "trigger" : active.getAttribute("role"),
            entry: active.getAttribute("role") === "treeitem" ? active.querySelector(".folder-picker-name")?.textContent : null,
            path: document.querySelector("[role=dialog] .folder-picker-trigger")?.textContent,
          };
        });
      expect(await focusOn("[role=dialog] .folder-picker-trigger")).toBe(true);

      // Open: the focus is on the current place, the top level; ↓ walks the folders, → opens one.
      await page.press("Enter");
      await page.waitFor(() => document.activeElement?.getAttribute("role") === "treeitem");
      expect(await state()).toMatchObject({ picker: true, entry: "/ (Root)" });
      await page.press("ArrowDown");
      expect(await state()).toMatchObject({ entry: PICKER_FOLDERS.parent });
      await page.press(["ArrowRight", "ArrowDown"]);
      expect(await state()).toMatchObject({ entry: PICKER_FOLDERS.child });
      await page.press("Enter");
      expect(await state()).toEqual({
        dialog: true,
        picker: false,
        focus: "trigger",
        entry: null,
        path: `/${PICKER_FOLDERS.parent}/${PICKER_FOLDERS.child}`,
      });

      // Escape in the open picker closes it and leaves the dialog; the next one closes the dialog.
      await page.press("Enter");
      await page.waitFor(() => document.activeElement?.getAttribute("role") === "treeitem");
      await page.press("Escape");
      expect(await state()).toMatchObject({ dialog: true, picker: false, focus: "trigger" });
      await page.press("Escape");
      expect(await state()).toMatchObject({ dialog: false });
    },
    CASE_TIMEOUT,
  );

  it(
    "rings the pressed feature of the usage screen, and gives the focus back from the clear dialog",
    async () => {
      for (const [feature, tokens] of [
        ["decompose", 1200],
        ["deepen", 300],
      ] as const) {
        const recorded = await invokeCommand(server, "record_token_usage", {
          log: {
            sourceImageId: null,
            provider: "openai",
            modelName: "gpt-4o",
            feature,
            promptTokens: tokens,
            completionTokens: 10,
            totalTokens: tokens + 10,
            durationMs: 800,
          },
        });
        expect(recorded.status).toBe("ok");
      }
      await openSettings("Analysis & Usage", ".usage-legend-item");
      // The first feature pressed: the walk meets it first of the legend's buttons, so it is the one shot.
      await enterOn(".usage-legend-item");
      expect(await activeLabel()).toMatchObject({ pressed: "true" });
      expect(await focusOn(".usage-filters .custom-select-trigger")).toBe(true);
      const { stops } = await walk("usage", ".usage-clear .usage-button");
      expect(stops.map(({ label }) => label.slice(0, 9))).toContain("Decompose");
      expect(cutOff(stops)).toEqual([]);

      // The dialog takes the focus to Cancel and Escape gives it back; the filter off, clearing
      // everything takes the panel away with the button, and the focus goes to the first filter.
      await enterOn(".usage-legend-item");
      expect(await activeLabel()).toMatchObject({ pressed: "false" });
      await enterOn(".usage-clear .usage-button");
      await shown("[role=dialog]");
      expect(await focused()).toBe("BUTTON.usage-button Cancel");
      await page.press("Escape");
      expect(await focused()).toBe("BUTTON.usage-button Clear history");
      await page.press("Enter");
      await shown("[role=dialog]");
      await page.press(["Tab", "Enter"]);
      await page.waitFor(() => document.querySelector(".usage-clear") === null && document.querySelector("[role=dialog]") === null);
      expect((await activeLabel()).text).toBe("Period");
    },
    CASE_TIMEOUT,
  );

  it(
    "loads, edits and folds the prompt dock by keyboard, the focus kept on a control all along",
    async () => {
      await openVault();
      await shown(".prompt-dock .dock-title");
      const dockButton = (text: string) => `BUTTON.dock-small-button ${text}`;

      // Load: the popover takes the focus and keeps Tab inside; its rings show whole.
      await enterOn(".prompt-dock .dock-small-button", "Load");
      await shown(".quick-popover .load-template-card");
      await page.press("Tab");
      expect(await page.evaluate(() => document.activeElement!.closest(".quick-popover") !== null)).toBe(true);
      const popover = await walk("dock-load", "cycle");
      expect(cutOff(popover.stops)).toEqual([]);
      // A template with a slot: its dialog asks the value, then the focus is back on Load.
      await enterOn(".load-template-card");
      await shown("[role=dialog] input");
      await page.press(["c", "a", "l", "m", "Enter"]);
      await page.waitFor(() => document.querySelectorAll(".prompt-dock .basket-chip").length === 3);
      expect(await focused()).toBe(dockButton("Load"));

      // Quick Save takes the focus to its title. Escape in its folder picker closes the picker
      // only; the next one closes the popover and gives the focus back to Save.
      await enterOn(".prompt-dock .dock-small-button", "Save");
      await shown(".quick-popover input");
      await page.waitFor(() => document.activeElement?.matches(".quick-popover input") ?? false);
      await page.press(["Tab", "Enter"]);
      await page.waitFor(() => document.activeElement?.getAttribute("role") === "treeitem");
      await page.press("Escape");
      expect(await focused()).toContain(".folder-picker-trigger ");
      await page.press("Escape");
      expect(await focused()).toBe(dockButton("Save"));

      // Every kind of control of the dock, the chips' included.
      expect(await focusOn(".prompt-dock .dock-title")).toBe(true);
      const dock = await walk("dock", ".dock-footer .dock-small-button");
      expect(dock.reached).toBeGreaterThan(10);
      expect(cutOff(dock.stops)).toEqual([]);

      // A chip taken out by its ✕ hands the focus to the next chip's ✕.
      const next = await page.evaluate(() => document.querySelectorAll(".basket-chip .chip-icon-button")[1]!.getAttribute("aria-label"));
      await enterOn(".basket-chip .chip-icon-button");
      await page.waitFor(() => document.querySelectorAll(".prompt-dock .basket-chip").length === 2);
      expect(await focused()).toBe(`BUTTON.chip-icon-button ${next}`);

      // Minimised, the focus is on the trigger; opened again, on the title.
      await enterOn(".prompt-dock .dock-title");
      await shown(".prompt-basket-trigger");
      expect(await focused()).toMatch(/^BUTTON\.prompt-basket-trigger /);
      await page.press("Enter");
      await page.waitFor(() => document.querySelector(".prompt-basket-trigger") === null);
      expect(await focused()).toMatch(/^BUTTON\.dock-title /);
    },
    CASE_TIMEOUT,
  );

  it.each(SCREENS)(
    "shows the focus on every Tab stop of the $name along all four sides",
    async ({ name, open, until }) => {
      await open();
      const { stops, reached } = await walk(name, until);
      expect(reached).toBeGreaterThan(3);
      expect(stops.length).toBeGreaterThan(1);
      expect(cutOff(stops)).toEqual([]);
    },
    CASE_TIMEOUT,
  );
});
