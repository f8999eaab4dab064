// Whether a part of the window fits its texts: no label overflows its box unless it ends in an
// ellipsis with its full text as a tooltip, labels that must stay on one line do, and a field's
// text and placeholder fit or are cut the same way.
import type { Locator } from "playwright-core";

/** The faults of a shown tooltip: it lies inside the window and off the control it describes. */
export async function tooltipFaults(control: Locator, tooltip: Locator): Promise<string[]> {
  const [anchor, tip] = await Promise.all([control.boundingBox(), tooltip.boundingBox()]);
  const view = tooltip.page().viewportSize();
  if (!anchor || !tip || !view) return ["the control or its tooltip is not shown"];
  const text = await tooltip.textContent();
  const faults: string[] = [];
  if (tip.x < 0 || tip.y < 0 || tip.x + tip.width > view.width || tip.y + tip.height > view.height)
    faults.push(
      `tooltip "${text}" at ${Math.round(tip.x)},${Math.round(tip.y)} (${Math.round(tip.width)} x ${Math.round(tip.height)}) runs off the window`,
    );
  const covers =
    tip.x < anchor.x + anchor.width && anchor.x < tip.x + tip.width && tip.y < anchor.y + anchor.height && anchor.y < tip.y + tip.height;
  if (covers) faults.push(`tooltip "${text}" covers its control`);
  return faults;
}

/** Labels that stay on one line wherever they stand: buttons, chips, headings of a screen. */
export const ONE_LINE = "button, [role='button'], [role='tab'], h1, .tag-chip, .sidebar-row";

export interface LayoutOptions {
  /** The labels that must not wrap. */
  oneLine?: string;
  /** The scrolling boxes that must not cut a row of their items in half. */
  rowsWhole?: string;
}

/**
 * The faults of the element `root`, each as "<element>: <fault>", worked out inside the page: the
 * same function runs in Chromium (through Playwright) and in WebKitGTK (through its WebDriver),
 * so it uses nothing from outside its own body.
 */
export function layoutFaultsIn(root: Element, { oneLine, rowsWhole }: { oneLine: string; rowsWhole: string }): string[] {
  const faults: string[] = [];
  const name = (element: Element) => {
    const text = (element as HTMLElement).innerText?.trim().replace(/\s+/g, " ").slice(0, 40) ?? "";
    const classes = typeof element.className === "string" && element.className ? `.${element.className.trim().split(/\s+/).join(".")}` : "";
    return `${element.tagName.toLowerCase()}${classes} "${text || element.getAttribute("aria-label") || element.getAttribute("placeholder") || ""}"`;
  };
  const shown = (element: Element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
  const titled = (element: Element) => element.closest("[title], [data-tooltip]") !== null;

  for (const element of [root, ...root.querySelectorAll("*")]) {
    if (!(element instanceof HTMLElement) || !shown(element)) continue;
    const style = getComputedStyle(element);
    if (element instanceof HTMLInputElement || element instanceof HTMLTextAreaElement) {
      // A value that does not fit is cut at the field's edge, unless the field scrolls to it.
      if (element.value !== "") {
        const cutX = element instanceof HTMLInputElement && element.scrollWidth > element.clientWidth + 1;
        const cutY =
          element instanceof HTMLTextAreaElement && !/auto|scroll/.test(style.overflowY) && element.scrollHeight > element.clientHeight + 1;
        if ((cutX || cutY) && !(style.textOverflow === "ellipsis" && titled(element)))
          faults.push(`${name(element)}: its text "${element.value.slice(0, 40)}" cut without an ellipsis and a tooltip`);
        continue;
      }
      // A placeholder that does not fit is cut at the field's edge.
      if (!element.placeholder) continue;
      const context = document.createElement("canvas").getContext("2d")!;
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = element.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const width = context.measureText(element.placeholder).width;
      if (width > room + 1 && !(style.textOverflow === "ellipsis" && titled(element))) {
        faults.push(
          `${name(element)}: placeholder ${Math.round(width)} px in ${Math.round(room)} px, cut without an ellipsis and a tooltip`,
        );
      }
      continue;
    }
    if (style.display === "inline" || element.innerText.trim() === "") continue;
    const scrollsX = /auto|scroll/.test(style.overflowX);
    if (!scrollsX && element.scrollWidth > element.clientWidth + 1) {
      if (style.textOverflow !== "ellipsis")
        faults.push(`${name(element)}: ${element.scrollWidth} px of content in ${element.clientWidth} px`);
      else if (!titled(element)) faults.push(`${name(element)}: cut with an ellipsis but no tooltip`);
    }
    const clipsY = /hidden|clip/.test(style.overflowY);
    if (clipsY && element.scrollHeight > element.clientHeight + 1 && style.webkitLineClamp === "none") {
      faults.push(`${name(element)}: ${element.scrollHeight} px of content cut at ${element.clientHeight} px`);
    }
  }

  // A label that wraps breaks inside its text: each of its text runs stays on one line.
  for (const element of root.querySelectorAll(oneLine)) {
    if (!shown(element)) continue;
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent?.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const boxes = Array.from(range.getClientRects())
        .filter((box) => box.width > 0 && box.height > 0)
        .sort((a, b) => a.top - b.top);
      let lines = 0;
      let bottom = -Infinity;
      for (const box of boxes) {
        if (box.top >= bottom - 1) lines += 1;
        bottom = Math.max(bottom, box.bottom);
      }
      if (lines > 1) faults.push(`${name(element)}: "${node.textContent.trim()}" on ${lines} lines`);
    }
  }

  // A scrolling box at its top shows whole rows: none of its items stands across its bottom edge.
  for (const box of rowsWhole ? root.querySelectorAll(rowsWhole) : []) {
    const edge = box.getBoundingClientRect().bottom;
    for (const item of box.querySelectorAll("button")) {
      const rect = item.getBoundingClientRect();
      if (rect.top < edge - 1 && rect.bottom > edge + 1) faults.push(`${name(item)}: cut in half by the bottom edge of ${name(box)}`);
    }
  }
  return [...new Set(faults)];
}

/**
 * The faults of a region, each as "<element>: <fault>". `oneLine` names the labels that must not
 * wrap; `rowsWhole` the scrolling boxes that must not cut a row of their items in half.
 */
export function layoutFaults(region: Locator, options: LayoutOptions = {}): Promise<string[]> {
  return region.evaluate(layoutFaultsIn, { oneLine: options.oneLine ?? ONE_LINE, rowsWhole: options.rowsWhole ?? "" });
}
