// @vitest-environment node
import { describe, expect, it } from "vitest";
import { placeTooltip } from "./tooltip";

const VIEW = { width: 1024, height: 700 };
const SIZE = { width: 200, height: 30 };
const box = (left: number, top: number, width = 60, height = 24) => ({ left, top, right: left + width, bottom: top + height });

describe("a tooltip's place", () => {
  it.each([
    ["above a control in the open", box(400, 300), { left: 330, top: 264 }],
    ["below a control at the window's top", box(400, 10), { left: 330, top: 40 }],
    ["inside the right edge for a control at it", box(990, 300, 30), { left: 816, top: 264 }],
    ["inside the left edge for a control at it", box(0, 300, 30), { left: 8, top: 264 }],
  ])("stands %s", (_, anchor, expected) => {
    expect(placeTooltip(anchor, SIZE, VIEW)).toEqual(expected);
  });

  it("never covers its control and stays in the window wherever the control is", () => {
    for (let left = 0; left <= VIEW.width - 60; left += 37) {
      for (let top = 0; top <= VIEW.height - 24; top += 29) {
        const anchor = box(left, top);
        const place = placeTooltip(anchor, SIZE, VIEW);
        expect(place.left).toBeGreaterThanOrEqual(8);
        expect(place.left + SIZE.width).toBeLessThanOrEqual(VIEW.width - 8);
        expect(place.top).toBeGreaterThanOrEqual(8);
        expect(place.top + SIZE.height).toBeLessThanOrEqual(VIEW.height - 8);
        const overlaps = place.top < anchor.bottom && anchor.top < place.top + SIZE.height;
        expect(overlaps).toBe(false);
      }
    }
  });
});
