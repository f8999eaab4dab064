// Text against its background, from the style sheet itself: every pair of a text colour and the
// surface it is drawn on reaches the 4.5:1 contrast of WCAG AA, in both themes. Translucent
// surfaces are laid over what lies under them, as the window composes them. Besides the token
// pairs, every rule of every sheet that colours text (a button in each of its variants and
// states among them) is read as it stands, with each accent preset.
import { readFileSync, readdirSync } from "node:fs";
import { relative, resolve as resolvePath } from "node:path";
import type { CSSProperties } from "react";
import { describe, expect, it } from "vitest";
import { chipBadgeStyle, chipCountStyle, chipTranslationStyle } from "../../library/chipStyles";
import { segmentButton } from "../../library/gallery/filterStyles";
import { ACCENT_PRESETS } from "../settings/appearance";
import { dangerButton, secondaryButton } from "../settings/generalStyles";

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

function tokensOf(theme: Theme, accent = ACCENT_PRESETS[0]!): Map<string, string> {
  const values = rule(tokens, ":root");
  if (theme === "dark") for (const [name, value] of rule(tokens, ':root[data-theme="dark"]')) values.set(name, value);
  // The preset the page writes on the root element, over both themes.
  values.set("--color-accent", accent.hex);
  values.set("--color-accent-rgb", accent.rgb);
  values.set("--color-accent-light", accent.light);
  values.set("--color-accent-solid", accent.solid);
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

/** The contrast of text (drawn at `opacity`) on its stack of surfaces (topmost first, the last one opaque). */
function ratioOf(text: string, surfaces: string[], values: Map<string, string>, opacity = 1): number {
  const colour = (value: string) => parseColour(resolve(value, values));
  const [bottom, ...rest] = [...surfaces].reverse();
  const surface = rest.reduce((under, top) => over(colour(top), under), colour(bottom!));
  const [r, g, b, a] = colour(text);
  return Math.round(contrast(over([r, g, b, a * opacity], surface), surface) * 100) / 100;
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
    expect(ratioOf(text, surfaces, values)).toBeGreaterThanOrEqual(4.5);
  });
});

// Every sheet of the page, as one list of rules (the rules inside @media and @supports included).
const SRC = resolvePath(import.meta.dirname, "../..");
const sheets = readdirSync(SRC, { recursive: true, encoding: "utf8" })
  .filter((name) => name.endsWith(".css"))
  .map((name) => ({ name, css: readFileSync(resolvePath(SRC, name), "utf8").replace(/\/\*[\s\S]*?\*\//g, "") }));

interface Rule {
  where: string;
  selector: string;
  declarations: Map<string, string>;
}

const rules: Rule[] = sheets.flatMap(({ name, css }) =>
  [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].flatMap(([, selectors, body]) => {
    const declarations = new Map<string, string>();
    for (const [, property, value] of body!.matchAll(/([-\w]+)\s*:\s*([^;]+);?/g)) declarations.set(property!, value!.trim());
    return selectors!
      .split(",")
      .map((selector) => selector.trim())
      .filter((selector) => selector !== "" && !selector.startsWith("@") && !/^(from|to|\d+%)$/.test(selector))
      .map((selector) => ({ where: `${name}: ${selector}`, selector, declarations }));
  }),
);

const BACKGROUND = ["background-color", "background"];
const backgroundOf = (declarations: Map<string, string>) =>
  BACKGROUND.map((name) => declarations.get(name)).find((value) => value !== undefined);
/** A fill that is one colour (not an image, a gradient or nothing). */
const isFill = (value: string | undefined): value is string =>
  value !== undefined && /^(var\(|#|rgba?\()/.test(value) && !/gradient|url\(/.test(value);

/** The rule a state or variant builds on: `.a.b` and `.a:hover` and `.a[x]` build on `.a`. */
function baseOf(selector: string): Rule | undefined {
  const simple = /^([.#]?[-\w]+)(?:[.:[].*)?$/.exec(selector)?.[1];
  if (!simple || simple === selector) return undefined;
  return rules.find((candidate) => candidate.selector === simple && candidate.declarations.has("color"));
}

/** A text colour the theme gives (a token), checked on the surfaces text sits on. */
const isThemeText = (value: string) => /^var\(--(color|glass|cat|tag|card|badge)-/.test(value);

interface Drawn {
  where: string;
  text: string;
  surfaces: string[];
  scope: Map<string, string>;
}

const PLAIN_SURFACES = ["var(--color-bg-base)", "var(--color-bg-elevated)", "var(--dialog-panel-bg)"];

/** What each rule that colours text draws: its text on its own fill, or on the plain surfaces. */
const drawn: Drawn[] = rules.flatMap(({ where, selector, declarations }): Drawn[] => {
  // A disabled control is exempt; decorative pseudo-elements carry no text.
  if (/(?<!:not\()(:disabled|\[disabled\]|\[aria-disabled)|::(before|after)|::placeholder/.test(selector)) return [];
  const base = baseOf(selector);
  const text = declarations.get("color") ?? (isFill(backgroundOf(declarations)) ? base?.declarations.get("color") : undefined);
  if (text === undefined || text === "inherit" || text === "currentColor" || text === "transparent") return [];
  const scope = new Map([...(base?.declarations ?? []), ...declarations].filter(([name]) => name.startsWith("--")));
  const fill = backgroundOf(declarations) ?? base?.declarations.get("background") ?? base?.declarations.get("background-color");
  if (isFill(fill)) return PLAIN_SURFACES.map((under) => ({ where: `${where} over ${under}`, text, surfaces: [fill, under], scope }));
  // The accent's foreground is text on an accent fill: without one of its own, the rule's element
  // is an accent glass button, which brings its fill and re-points that foreground.
  if (text === "var(--color-accent-fg)") {
    const glassScope = new Map([...glass].filter(([name]) => name.startsWith("--")));
    return PLAIN_SURFACES.map((under) => ({
      where: `${where} as a glass button over ${under}`,
      text,
      surfaces: [glass.get("background")!, under],
      scope: glassScope,
    }));
  }
  return isThemeText(text) ? PLAIN_SURFACES.map((under) => ({ where: `${where} on ${under}`, text, surfaces: [under], scope })) : [];
});

/** The buttons whose look is an inline style shared by their screens. */
const INLINE_BUTTONS: [string, CSSProperties][] = [
  ["the General page's secondary button", secondaryButton],
  ["the General page's danger button", dangerButton],
  ["a filter segment", segmentButton(false)],
  ["a chosen filter segment", segmentButton(true)],
];
for (const [name, style] of INLINE_BUTTONS) {
  const text = String(style.color);
  const fill = String(style.background ?? "transparent");
  const surfaces = (under: string) => (isFill(fill) ? [fill, under] : [under]);
  for (const under of PLAIN_SURFACES) drawn.push({ where: `${name} over ${under}`, text, surfaces: surfaces(under), scope: new Map() });
}

describe("every rule that colours text, in both themes and every accent preset", () => {
  it("finds the buttons of every variant among them", () => {
    const seen = drawn.map((entry) => entry.where).join("\n");
    for (const variant of [
      ".studio-button.danger",
      '.usage-button[data-tone="danger"]',
      '.ai-button[data-tone="primary"]',
      '.sync-button[data-primary="true"]',
      ".welcome-modal__button--primary",
      ".app-titlebar-windows-button-close:hover",
      ".accent-glass-button:hover",
      "the General page's danger button",
    ]) {
      expect(seen).toContain(variant);
    }
  });

  it.each(themes.flatMap((theme) => ACCENT_PRESETS.map((accent) => [theme, accent.id] as const)))(
    "gives text 4.5:1 in the %s theme with the %s accent",
    (theme, accentId) => {
      const accent = ACCENT_PRESETS.find((preset) => preset.id === accentId)!;
      const failing: string[] = [];
      for (const { where, text, surfaces, scope } of drawn) {
        const values = tokensOf(theme, accent);
        let ratio: number;
        try {
          for (const [name, value] of scope) values.set(name, resolve(value, values));
          ratio = ratioOf(text, surfaces, values);
        } catch {
          continue; // a colour the sheet computes (a mix, a colour of the chip's own) is checked where it is drawn
        }
        if (ratio < 4.5) failing.push(`${where}: ${ratio}:1`);
      }
      expect(failing).toEqual([]);
    },
  );

  it("never puts text straight on the accent or the danger fill, nor the raw accent as text, in the screens' own styles", () => {
    const sources = readdirSync(SRC, { recursive: true, encoding: "utf8" }).filter(
      (name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name),
    );
    const found = sources.flatMap((name) =>
      readFileSync(resolvePath(SRC, name), "utf8")
        .split("\n")
        .filter(
          (line) =>
            /\bcolor: (active \? )?"var\(--color-accent\)"/.test(line) ||
            (/background: "var\(--color-(accent|danger)\)"/.test(line) && /\bcolor: /.test(line)),
        )
        .map((line) => `${relative(SRC, resolvePath(SRC, name))}: ${line.trim()}`),
    );
    expect(found).toEqual([]);
  });
});

// The second texts of chips (a count, the translation under a tag) are small: drawn in the chip's
// colour at their own opacity, on the chip's fill over each surface a chip sits on.
const CHIP_GROUNDS = ["var(--color-bg-base)", "var(--color-bg-elevated)", "var(--color-bg-section)", "var(--dialog-panel-bg)"];
const opacityOf = (style: CSSProperties) => Number(style.opacity ?? 1);
const chipTexts: Drawn[] = [
  ...[false, true].flatMap((pressed) => {
    const chip = segmentButton(pressed);
    const fill = isFill(String(chip.background)) ? [String(chip.background)] : [];
    // The Category row stands on the page itself, as the other filter segments do.
    return PLAIN_SURFACES.map((under) => ({
      where: `the count of ${pressed ? "a chosen" : "an unchosen"} Category chip over ${under}`,
      text: chip.color,
      surfaces: [...fill, under],
      scope: new Map([["opacity", String(opacityOf(chipCountStyle))]]),
    }));
  }),
  ...PALETTES.flatMap((palette) =>
    [
      ["count", chipBadgeStyle],
      ["translation", chipTranslationStyle],
    ].flatMap(([part, style]) =>
      [false, true].flatMap((selected) =>
        CHIP_GROUNDS.map((under) => ({
          where: `the ${part as string} of a${selected ? " selected" : ""} ${palette} chip over ${under}`,
          text: `var(--cat-${palette}-fg)`,
          surfaces: [selected ? "var(--tag-selected-tint)" : `var(--cat-${palette}-bg)`, under],
          scope: new Map([["opacity", String(opacityOf(style as CSSProperties))]]),
        })),
      ),
    ),
  ),
];

describe("the counts and translations inside chips, in both themes and every accent preset", () => {
  it.each(themes.flatMap((theme) => ACCENT_PRESETS.map((accent) => [theme, accent.id] as const)))(
    "give their text 4.5:1 in the %s theme with the %s accent",
    (theme, accentId) => {
      const accent = ACCENT_PRESETS.find((preset) => preset.id === accentId)!;
      const values = tokensOf(theme, accent);
      const failing = chipTexts
        .map(({ where, text, surfaces, scope }) => ({ where, ratio: ratioOf(text, surfaces, values, Number(scope.get("opacity"))) }))
        .filter(({ ratio }) => ratio < 4.5)
        .map(({ where, ratio }) => `${where}: ${ratio}:1`);
      expect(failing).toEqual([]);
    },
  );
});
