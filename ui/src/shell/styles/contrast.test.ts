// Text against its background, from the style sheet itself: every pair of a text colour and the
// surface it is drawn on reaches the 4.5:1 contrast of WCAG AA, in both themes. Translucent
// surfaces are laid over what lies under them, as the window composes them.
import { readFileSync } from "node:fs";
import { resolve as resolvePath } from "node:path";
import { describe, expect, it } from "vitest";

const sheet = (name: string) => readFileSync(resolvePath(import.meta.dirname, name), "utf8");
const tokens = sheet("tokens.css");
const controls = sheet("controls.css");
const library = sheet("../../library/library.css");

/** The declarations of the first rule whose selector list is exactly `selector`. */
function rule(css: string, selector: string): Map<string, string> {
  const at = css.search(new RegExp(`(^|\\n)${selector.replace(/[[\]().*+?^$|\\]/g, "\\$&")}\\s*\\{`));
  if (at < 0) throw new Error(`no rule ${selector}`);
  const body = css.slice(css.indexOf("{", at) + 1, css.indexOf("}", at));
  const declarations = new Map<string, string>();
  for (const [, name, value] of body.replace(/\/\*[\s\S]*?\*\//g, "").matchAll(/([-\w]+)\s*:\s*([^;]+);/g)) {
    declarations.set(name!, value!.trim());
  }
  return declarations;
}

type Theme = "light" | "dark";
const themes: Theme[] = ["light", "dark"];

function tokensOf(theme: Theme): Map<string, string> {
  const values = rule(tokens, ":root");
  if (theme === "dark") for (const [name, value] of rule(tokens, ':root[data-theme="dark"]')) values.set(name, value);
  return values;
}

/** A value with every var() replaced by the token's value (or its fallback). */
function resolve(value: string, values: Map<string, string>, depth = 0): string {
  if (depth > 10) throw new Error(`var() loop in ${value}`);
  const replaced = value.replace(/var\((--[-\w]+)(?:,\s*([^()]*))?\)/g, (_all, name: string, fallback?: string) => {
    const found = values.get(name) ?? fallback;
    if (found === undefined) throw new Error(`no token ${name}`);
    return found;
  });
  return replaced.includes("var(") ? resolve(replaced, values, depth + 1) : replaced;
}

type Rgba = [number, number, number, number];

function parseColour(text: string): Rgba {
  const value = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3,8})$/.exec(value)?.[1];
  if (hex) {
    const full = hex.length <= 4 ? [...hex].map((digit) => digit + digit).join("") : hex;
    const channel = (n: number) => parseInt(full.slice(n * 2, n * 2 + 2), 16);
    return [channel(0), channel(1), channel(2), full.length === 8 ? channel(3) / 255 : 1];
  }
  const fn = /^rgba?\(([^)]*)\)$/.exec(value)?.[1];
  if (fn) {
    const parts = fn.split(",").map((part) => parseFloat(part));
    return [parts[0]!, parts[1]!, parts[2]!, parts[3] ?? 1];
  }
  if (value === "#ffffff" || value === "white") return [255, 255, 255, 1];
  throw new Error(`not a colour: ${text}`);
}

/** `top` laid over an opaque `under`. */
function over(top: Rgba, under: Rgba): Rgba {
  const a = top[3];
  return [0, 1, 2].map((i) => top[i]! * a + under[i]! * (1 - a)).concat(1) as Rgba;
}

function luminance([r, g, b]: Rgba): number {
  const linear = (c: number) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

function contrast(a: Rgba, b: Rgba): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light! + 0.05) / (dark! + 0.05);
}

/** A text colour and the surfaces under it, topmost first, the last one opaque. */
interface Pair {
  text: string;
  surfaces: string[];
  /** The rule whose own custom properties apply to the element (it may re-point tokens). */
  scope?: Map<string, string>;
}

const surfacesOf = (names: string[]) => names.map((name) => `var(${name})`);
const onPlainSurfaces = (text: string): [string, Pair][] =>
  ["--color-bg-base", "--color-bg-elevated", "--color-bg-section", "--dialog-panel-bg"].map((surface) => [
    `${text} on ${surface}`,
    { text: `var(${text})`, surfaces: surfacesOf([surface]) },
  ]);

const glass = rule(controls, ".accent-glass-button");

const PALETTES = ["subject", "environment", "action-pose", "lighting-color", "attire-details", "style-medium", "custom"];

const pairs: [string, Pair][] = [
  ...["--color-text-primary", "--color-text-secondary", "--color-text-tertiary", "--color-danger"].flatMap(onPlainSurfaces),
  ...["--glass-text-primary", "--glass-text-secondary", "--glass-text-tertiary"].map((text): [string, Pair] => [
    `${text} on --glass-bg`,
    { text: `var(${text})`, surfaces: surfacesOf(["--glass-bg", "--color-bg-base"]) },
  ]),
  // A chip of each palette, on the cloud's surface.
  ...PALETTES.map((palette): [string, Pair] => [
    `${palette} chip`,
    { text: `var(--cat-${palette}-fg)`, surfaces: surfacesOf([`--cat-${palette}-bg`, "--color-bg-base"]) },
  ]),
  ["monotone chip", { text: "var(--tag-mono-fg)", surfaces: surfacesOf(["--tag-mono-bg", "--color-bg-base"]) }],
  ["monotone chip's second line", { text: "var(--tag-mono-sub)", surfaces: surfacesOf(["--tag-mono-bg", "--color-bg-base"]) }],
  ["installed badge", { text: "var(--badge-installed-fg)", surfaces: surfacesOf(["--badge-installed-bg"]) }],
  ["active badge", { text: "var(--badge-active-fg)", surfaces: surfacesOf(["--badge-active-bg"]) }],
  ["image toolbar", { text: "var(--image-toolbar-text)", surfaces: ["var(--image-toolbar-bg)", "#000000"] }],
  // The accent glass buttons ("+ Add Images" among them) on the vault's surface and in a dialog,
  // with the text colour their callers give them.
  [
    "+ Add Images",
    {
      text: rule(library, ".import-control__button").get("color")!,
      surfaces: [glass.get("background")!, "var(--color-bg-base)"],
      scope: glass,
    },
  ],
  // Floating surfaces (the inspector, the prompt dock and basket, select menus, popovers and
  // toasts) over whatever the page shows under them: the web view draws no blur behind them, so
  // only their own opacity keeps their text readable, over a black picture as over a white one.
  ...["#000000", "#ffffff"].flatMap((page): [string, Pair][] => [
    ...["--glass-text-primary", "--glass-text-secondary", "--glass-text-tertiary"].map((text): [string, Pair] => [
      `${text} on --glass-bg over ${page}`,
      { text: `var(${text})`, surfaces: ["var(--glass-bg)", page] },
    ]),
    ...["--color-text-primary", "--color-text-secondary"].map((text): [string, Pair] => [
      `${text} on --custom-select-menu-bg over ${page}`,
      { text: `var(${text})`, surfaces: ["var(--custom-select-menu-bg)", page] },
    ]),
  ]),
  ["accent glass button", { text: "var(--color-accent-fg)", surfaces: [glass.get("background")!, "var(--dialog-panel-bg)"], scope: glass }],
];

describe.each(themes)("the %s theme", (theme) => {
  it.each(pairs)("gives %s a contrast of at least 4.5:1", (_name, { text, surfaces, scope }) => {
    const values = tokensOf(theme);
    for (const [name, value] of scope ?? []) if (name.startsWith("--")) values.set(name, resolve(value, values));
    const colour = (value: string) => parseColour(resolve(value, values));
    const [bottom, ...rest] = [...surfaces].reverse();
    const surface = rest.reduce((under, top) => over(colour(top), under), colour(bottom!));
    const ratio = contrast(over(colour(text), surface), surface);
    expect(Math.round(ratio * 100) / 100).toBeGreaterThanOrEqual(4.5);
  });
});
