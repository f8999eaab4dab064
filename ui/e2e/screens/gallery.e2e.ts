import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { artifactPath } from "../support/artifacts";
import { launchChromium } from "../support/browser";
import { startGallery, type GalleryServer } from "../support/gallery";

let server: GalleryServer;
let browser: Browser;
let context: BrowserContext;
// One page for the whole file, loaded afresh by every test: a new browser
// context costs seconds on a busy machine.
let page: Page;
let failures: string[] = [];

beforeAll(async () => {
  server = await startGallery();
  browser = await launchChromium();
  context = await browser.newContext();
  page = await context.newPage();
  page.on("pageerror", (error) => failures.push(error.message));
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface GalleryOptions {
  width?: number;
  height?: number;
  reducedMotion?: "reduce" | "no-preference";
  /** Root attributes to set; null removes one. */
  root?: Record<string, string | null>;
}

async function openGallery({ width = 1280, height = 1000, reducedMotion = "no-preference", root = {} }: GalleryOptions = {}) {
  failures = [];
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion });
  await page.goto(server.url);
  await page.getByRole("heading", { name: "UI kit gallery" }).waitFor();
  await setRoot(page, root);
  // Colours with a transition ease into a new theme; measure and shoot once they have.
  await page.waitForFunction(() => !document.getAnimations().some((animation) => animation instanceof CSSTransition));
}

async function setRoot(page: Page, attributes: Record<string, string | null>) {
  await page.evaluate((entries) => {
    for (const [name, value] of entries) {
      if (value === null) document.documentElement.removeAttribute(name);
      else document.documentElement.setAttribute(name, value);
    }
  }, Object.entries(attributes));
}

async function setRootProperty(page: Page, name: string, value: string | null) {
  await page.evaluate(
    ([property, text]) =>
      text === null
        ? document.documentElement.style.removeProperty(property!)
        : document.documentElement.style.setProperty(property!, text),
    [name, value] as const,
  );
}

/** Colour channels; Chrome keeps alpha in 1/255 steps, so .045 reads back as 0.043. */
function channels(colour: string): number[] {
  const match = /^rgba?\(([^)]+)\)$/.exec(colour.trim());
  if (!match) throw new Error(`not an rgb colour: ${colour}`);
  const parts = match[1].split(",").map((part) => Number(part.trim()));
  return parts.length === 3 ? [...parts, 1] : parts;
}

function expectColour(actual: string, expected: string) {
  const [a, b] = [channels(actual), channels(expected)];
  expect(a.slice(0, 3), `${actual} vs ${expected}`).toEqual(b.slice(0, 3));
  expect(Math.abs(a[3] - b[3]), `${actual} vs ${expected}`).toBeLessThanOrEqual(1 / 255);
}

const computed = (page: Page, selector: string, property: string) =>
  page
    .locator(selector)
    .first()
    .evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);

describe("theme tokens", () => {
  const themes = [
    {
      name: "dark",
      root: { "data-theme": "dark", "data-tag-colors": null },
      bg: "rgb(9, 9, 11)",
      text: "rgb(237, 237, 239)",
      chip: "rgba(167, 139, 250, 0.1)",
      chipText: "rgb(170, 162, 203)",
    },
    {
      name: "light",
      root: { "data-theme": "light", "data-tag-colors": null },
      bg: "rgb(248, 249, 250)",
      text: "rgb(17, 24, 39)",
      chip: "rgb(246, 245, 252)",
      chipText: "rgb(111, 77, 170)",
    },
    {
      name: "no theme attribute",
      root: { "data-theme": null, "data-tag-colors": null },
      bg: "rgb(248, 249, 250)",
      text: "rgb(17, 24, 39)",
      chip: "rgb(246, 245, 252)",
      chipText: "rgb(111, 77, 170)",
    },
    {
      name: "an unknown theme",
      root: { "data-theme": "sepia", "data-tag-colors": "colour" },
      bg: "rgb(248, 249, 250)",
      text: "rgb(17, 24, 39)",
      chip: "rgb(246, 245, 252)",
      chipText: "rgb(111, 77, 170)",
    },
    {
      name: "dark monotone",
      root: { "data-theme": "dark", "data-tag-colors": "mono" },
      bg: "rgb(9, 9, 11)",
      text: "rgb(237, 237, 239)",
      chip: "rgba(255, 255, 255, 0.045)",
      chipText: "rgba(237, 237, 239, 0.9)",
    },
    {
      name: "light monotone",
      root: { "data-theme": "light", "data-tag-colors": "mono" },
      bg: "rgb(248, 249, 250)",
      text: "rgb(17, 24, 39)",
      chip: "rgba(17, 24, 39, 0.035)",
      chipText: "rgba(17, 24, 39, 0.88)",
    },
  ];

  it.each(themes)("colours the page and the chips for $name", async ({ root, bg, text, chip, chipText }) => {
    await openGallery({ root });
    expectColour(await computed(page, "body", "background-color"), bg);
    expectColour(await computed(page, "body", "color"), text);
    expectColour(await computed(page, '[data-category="subject"]', "background-color"), chip);
    expectColour(await computed(page, '[data-category="subject"]', "color"), chipText);
  });

  it("gives every category and the generated colours the monotone look in monotone mode only", async () => {
    await openGallery({ root: { "data-theme": "dark", "data-tag-colors": "mono" } });
    const backgrounds = await page
      .locator("[data-category]")
      .evaluateAll((chips) => chips.map((chip) => getComputedStyle(chip).backgroundColor));
    expect(backgrounds).toHaveLength(8);
    for (const background of backgrounds) expectColour(background, "rgba(255, 255, 255, 0.045)");
    expectColour(await computed(page, '[data-category="generated"]', "border-top-color"), "rgba(255, 255, 255, 0.12)");

    await setRoot(page, { "data-tag-colors": "color" });
    expectColour(await computed(page, '[data-category="generated"]', "background-color"), "rgb(235, 245, 250)");
    expectColour(await computed(page, '[data-category="environment"]', "color"), "rgb(139, 191, 163)");
  });

  it("follows an accent written on the root in both themes", async () => {
    await openGallery({ root: { "data-theme": "light" } });
    // The switch eases its colours, so read them once the transition has ended.
    const checked = () => computed(page, 'button[role="switch"][aria-checked="true"]', "background-color");
    await expect.poll(checked).toBe("rgba(139, 92, 246, 0.28)");
    await setRootProperty(page, "--color-accent-rgb", "16, 185, 129");
    await expect.poll(checked).toBe("rgba(16, 185, 129, 0.28)");
    await setRoot(page, { "data-theme": "dark" });
    await expect.poll(checked).toBe("rgba(16, 185, 129, 0.28)");
  });

  it.each([
    ["dark", { "data-theme": "dark", "data-tag-colors": "color" }],
    ["light", { "data-theme": "light", "data-tag-colors": "color" }],
    ["dark-monotone", { "data-theme": "dark", "data-tag-colors": "mono" }],
    ["light-monotone", { "data-theme": "light", "data-tag-colors": "mono" }],
  ])("keeps a screenshot of the gallery in the %s theme", async (name, root) => {
    await openGallery({ root, reducedMotion: "reduce" });
    await page.screenshot({ path: artifactPath(`gallery-${name}.png`), fullPage: true });
    expect(failures).toEqual([]);
  });
});

describe("reduced motion", () => {
  it.each([
    ["no-preference" as const, "spin", "skeleton-pulse"],
    ["reduce" as const, "none", "none"],
  ])("with %s the spinner animation is %s", async (reducedMotion, spinner, skeleton) => {
    await openGallery({ reducedMotion });
    expect(await computed(page, ".spinner", "animation-name")).toBe(spinner);
    expect(await computed(page, ".skeleton-block", "animation-name")).toBe(skeleton);
    expect(await computed(page, ".progress-fill", "animation-name")).toBe(reducedMotion === "reduce" ? "none" : "progress-shimmer");
  });
});

describe("toast placement", () => {
  async function toastBox(page: Page) {
    await page.getByRole("button", { name: "Info toast" }).click();
    const stack = page.locator("[data-toast-viewport]");
    await stack.waitFor();
    return stack.evaluate((element) => {
      const rect = element.getBoundingClientRect();
      return {
        fromBottom: Math.round(window.innerHeight - rect.bottom),
        centre: Math.round(rect.left + rect.width / 2),
        maxWidth: getComputedStyle(element).maxWidth,
      };
    });
  }

  it.each([
    ["with no dock, 48 px above the bottom", 1000, null, 48],
    ["12 px above a 300 px bottom dock", 1000, "300px", 312],
    ["at most 35 % of the window height above a 500 px dock", 800, "500px", 280],
  ])("sits %s", async (_name, height, dock, fromBottom) => {
    await openGallery({ height });
    await setRootProperty(page, "--prompt-dock-reserved-height", dock);
    const box = await toastBox(page);
    expect(box.fromBottom).toBe(fromBottom);
    expect(box.centre).toBe(640);
  });

  it.each([
    [1280, 460, "448px"],
    [700, 170, "308px"],
  ])("in a %i px window with a 360 px right dock, centres at %i px and is at most %s wide", async (width, centre, maxWidth) => {
    await openGallery({ width });
    await setRootProperty(page, "--prompt-dock-reserved-width", "360px");
    const box = await toastBox(page);
    expect(box.centre).toBe(centre);
    expect(box.maxWidth).toBe(maxWidth);
  });

  it("stacks the newest toast at the bottom and removes a clicked one", async () => {
    await openGallery();
    const stack = page.locator("[data-toast-viewport]");
    await page.getByRole("button", { name: "Success toast" }).click();
    const alone = await stack.boundingBox();
    await page.getByRole("button", { name: "Error toast" }).click();
    const toasts = page.getByRole("alert");
    await expect.poll(() => toasts.count()).toBe(2);
    const [older, newer] = await Promise.all([toasts.nth(0).boundingBox(), toasts.nth(1).boundingBox()]);
    expect(newer!.y).toBeGreaterThan(older!.y);
    // The stack reaches the window's top whatever it holds, and lets clicks through around its toasts.
    const both = await stack.boundingBox();
    expect([both!.y, both!.height]).toEqual([0, alone!.height]);
    const above = { x: both!.x + both!.width / 2, y: older!.y / 2 };
    expect(await stack.evaluate((element, { x, y }) => element.contains(document.elementFromPoint(x, y)), above)).toBe(false);
    expect(await toasts.nth(0).textContent()).toBe("Image imported");
    expect(await toasts.nth(0).evaluate((element) => getComputedStyle(element).boxShadow)).toContain("0px 0px 20px -4px");
    await toasts.nth(0).click();
    await expect.poll(() => toasts.count()).toBe(1);
    expect(await toasts.nth(0).textContent()).toBe("The connection failed.");
  });
});

describe("select menu height", () => {
  it.each([
    ["Select 200 px above the bottom", 188, false],
    ["Select 50 px above the bottom", 120, true],
  ])("%s opens a menu %i px high below the trigger", async (name, height, pastEdge) => {
    await openGallery({ height: 1000 });
    const trigger = page.getByRole("button", { name });
    await trigger.click();
    const menu = page.getByRole("listbox");
    const [triggerBox, menuBox] = await Promise.all([trigger.boundingBox(), menu.boundingBox()]);
    expect(Math.round(menuBox!.height)).toBe(height);
    expect(Math.round(menuBox!.y)).toBe(Math.round(triggerBox!.y + triggerBox!.height + 4));
    expect(menuBox!.y + menuBox!.height > 1000).toBe(pastEdge);
    expect(await menu.evaluate((element) => getComputedStyle(element).zIndex)).toBe("1200");
  });

  it("keeps its menu open while its own list scrolls and closes when the page scrolls", async () => {
    await openGallery({ height: 700 });
    await page.getByRole("button", { name: "Default select" }).click();
    const menu = page.getByRole("listbox");
    await menu.hover();
    await page.mouse.wheel(0, 200);
    await expect.poll(() => menu.evaluate((element) => element.scrollTop)).toBeGreaterThan(0);
    expect(await menu.isVisible()).toBe(true);
    await page.getByRole("heading", { name: "UI kit gallery" }).hover();
    await page.mouse.wheel(0, 300);
    await expect.poll(() => menu.count()).toBe(0);
  });
});

describe("dialog", () => {
  it("keeps heading and footer in view and scrolls only a tall body, with the overlay scrollbar at its edge", async () => {
    await openGallery({ height: 800 });
    await page.getByRole("button", { name: "Open tall dialog" }).click();
    const dialog = page.getByRole("dialog", { name: "Tall dialog" });
    const geometry = await dialog.evaluate((panel) => {
      const heading = panel.querySelector("h3")!.getBoundingClientRect();
      const body = panel.children[1] as HTMLElement;
      const footer = panel.children[2].getBoundingClientRect();
      const bodyBox = body.getBoundingClientRect();
      // The dialog's track is the newest in the page body.
      const tracks = document.querySelectorAll(".virtual-scrollbar-track");
      const track = tracks[tracks.length - 1].getBoundingClientRect();
      return {
        panelHeight: panel.getBoundingClientRect().height,
        headingTop: heading.top,
        footerBottom: footer.bottom,
        bodyScrolls: body.scrollHeight > body.clientHeight,
        trackLeft: track.left,
        trackTop: track.top,
        bodyRight: bodyBox.right,
        bodyTop: bodyBox.top,
      };
    });
    expect(geometry.panelHeight).toBeLessThanOrEqual(720);
    expect(geometry.headingTop).toBeGreaterThanOrEqual(0);
    expect(geometry.footerBottom).toBeLessThanOrEqual(800);
    expect(geometry.bodyScrolls).toBe(true);
    expect(geometry.trackLeft).toBeCloseTo(geometry.bodyRight - 8, 0);
    expect(geometry.trackTop).toBeCloseTo(geometry.bodyTop, 0);
    await page.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => dialog.count()).toBe(0);
  });
});

describe("error boundaries", () => {
  it("shows a view failure inline and a page failure full screen, and Reload starts again", async () => {
    await openGallery();
    await page.getByRole("button", { name: "Break the view" }).click();
    await page.getByText("An unexpected error occurred while showing this view.").waitFor();
    expect(await page.getByRole("button", { name: "Break the page" }).isVisible()).toBe(true);

    await page.getByRole("button", { name: "Break the page" }).click();
    await page.getByRole("heading", { name: "Something went wrong" }).waitFor();
    await page.getByRole("button", { name: "Reload" }).click();
    await page.getByRole("heading", { name: "UI kit gallery" }).waitFor();
    expect(await page.getByText("View content").isVisible()).toBe(true);
  });
});
