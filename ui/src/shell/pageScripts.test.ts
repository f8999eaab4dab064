// The page's two inline scripts, run as the page runs them: first paint from the mirrors,
// and the fallback panel for a window that stays empty.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ACCENT_PRESETS } from "./settings/appearance";

const page = readFileSync(resolve(import.meta.dirname, "../../index.html"), "utf8");
const inlineScripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((match) => match[1]!);
const [firstPaint, fallback] = inlineScripts;

const root = document.documentElement;

function resetRoot() {
  root.setAttribute("data-theme", "dark");
  root.removeAttribute("data-tag-colors");
  root.removeAttribute("style");
  document.body.innerHTML = '<div id="root"></div>';
}

function paintWith(mirrors: Record<string, string | undefined>) {
  localStorage.clear();
  for (const [key, value] of Object.entries(mirrors)) if (value !== undefined) localStorage.setItem(key, value);
  resetRoot();
  new Function(firstPaint!)();
  return {
    theme: root.getAttribute("data-theme"),
    tagColors: root.getAttribute("data-tag-colors"),
    accent: [
      root.style.getPropertyValue("--color-accent"),
      root.style.getPropertyValue("--color-accent-rgb"),
      root.style.getPropertyValue("--color-accent-light"),
      root.style.getPropertyValue("--color-accent-solid"),
    ],
  };
}

const purple = ["#8B5CF6", "139, 92, 246", "#A78BFA", "#6D28D9"];

describe("the page", () => {
  it("carries exactly two inline scripts, before the script module", () => {
    expect(inlineScripts).toHaveLength(2);
    expect(page.indexOf('<script type="module"')).toBeGreaterThan(page.lastIndexOf("<script>"));
    expect(page).toMatch(/<html lang="en" data-theme="dark">/);
    expect(page).toMatch(/<title>quillnook<\/title>/);
  });
});

describe("first paint", () => {
  it.each([
    { mirrors: {}, theme: "dark", tagColors: "color", accent: purple },
    { mirrors: { theme: "light" }, theme: "light", tagColors: "color", accent: purple },
    { mirrors: { theme: "Light" }, theme: "dark", tagColors: "color", accent: purple },
    { mirrors: { tagColorMode: "mono" }, theme: "dark", tagColors: "mono", accent: purple },
    { mirrors: { tagColorMode: "MONO" }, theme: "dark", tagColors: "color", accent: purple },
    { mirrors: { accentColor: "rose" }, theme: "dark", tagColors: "color", accent: ["#F43F5E", "244, 63, 94", "#FB7185", "#BE123C"] },
    { mirrors: { accentColor: "toString" }, theme: "dark", tagColors: "color", accent: purple },
    { mirrors: { accentColor: "teal" }, theme: "dark", tagColors: "color", accent: purple },
  ])("mirrors $mirrors paint $theme / $tagColors", ({ mirrors, ...expected }) => {
    expect(paintWith(mirrors)).toEqual(expected);
  });

  it("holds the same five presets as the interface", () => {
    for (const preset of ACCENT_PRESETS) {
      expect(paintWith({ accentColor: preset.id }).accent).toEqual([preset.hex, preset.rgb, preset.light, preset.solid]);
    }
  });

  it("paints dark, purple and colour when local storage cannot be read, and writes no mirror", () => {
    localStorage.clear();
    const read = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const write = vi.spyOn(Storage.prototype, "setItem");
    resetRoot();
    new Function(firstPaint!)();
    expect(read).toHaveBeenCalled();
    expect(write).not.toHaveBeenCalled();
    expect([root.getAttribute("data-theme"), root.getAttribute("data-tag-colors"), root.style.getPropertyValue("--color-accent")]).toEqual([
      "dark",
      "color",
      "#8B5CF6",
    ]);
  });
});

describe("the blank-window fallback", () => {
  let added: Array<[string, EventListenerOrEventListenerObject, boolean | AddEventListenerOptions | undefined]>;
  beforeEach(() => {
    vi.useFakeTimers();
    resetRoot();
    added = [];
    const original = window.addEventListener.bind(window);
    vi.spyOn(window, "addEventListener").mockImplementation((type, listener, options) => {
      added.push([type, listener, options]);
      original(type, listener, options);
    });
    new Function(fallback!)();
  });
  afterEach(() => {
    for (const [type, listener, options] of added) window.removeEventListener(type, listener, options);
    vi.useRealTimers();
  });

  const panel = () => document.querySelector("#root > div");

  it("shows its panel once after an error while nothing is drawn, and Reload is there", () => {
    window.dispatchEvent(new ErrorEvent("error"));
    expect(panel()).toBeNull();
    vi.advanceTimersByTime(0);
    expect(panel()?.querySelector("h2")?.textContent).toBe("Something went wrong");
    expect(panel()?.querySelector("button")?.textContent).toBe("Reload");
    const first = panel();
    window.dispatchEvent(new Event("unhandledrejection"));
    vi.advanceTimersByTime(0);
    expect(panel()).toBe(first);
  });

  it("never shows once the interface has drawn, and shows after 10 s of nothing", () => {
    window.dispatchEvent(new Event("load"));
    vi.advanceTimersByTime(9_999);
    expect(panel()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(panel()).not.toBeNull();

    resetRoot();
    new Function(fallback!)();
    document.getElementById("root")!.appendChild(document.createElement("main"));
    window.dispatchEvent(new ErrorEvent("error"));
    window.dispatchEvent(new Event("load"));
    vi.advanceTimersByTime(10_000);
    expect(document.querySelector("#root > main")).not.toBeNull();
    expect(document.querySelectorAll("#root > div")).toHaveLength(0);
  });
});
