import { afterEach, describe, expect, it } from "vitest";
import {
  DOCK_POSITION_KEY,
  DOCK_WIDTH_KEY,
  clampBottomHeight,
  clampFloatingPosition,
  clampSideWidth,
  shownSideWidth,
  readStoredPosition,
  readStoredSize,
} from "./dockLayout";

afterEach(() => localStorage.clear());

describe("the dock's limits", () => {
  it.each([
    [5000, 1600, 620],
    [5000, 1200, 360],
    [5000, 3000, 1500],
    [100, 1600, 360],
    [400, 1600, 400],
    [Number.NaN, 1600, 360],
  ])("side width %d in a %d px window is %d", (width, windowWidth, expected) => {
    expect(clampSideWidth(width, windowWidth)).toBe(expected);
  });

  it.each([
    [360, 1280, 360],
    [360, 1024, 284],
    [360, 800, 280],
    [500, 1400, 500],
  ])("a %d px side dock in a %d px window shows %d px", (width, windowWidth, expected) => {
    expect(shownSideWidth(width, windowWidth)).toBe(expected);
  });

  it.each([
    [2000, 900, 450],
    [50, 900, 160],
    [300, 900, 300],
    [500, 200, 160],
    [Number.POSITIVE_INFINITY, 900, 240],
  ])("bottom height %d in a %d px window is %d", (height, windowHeight, expected) => {
    expect(clampBottomHeight(height, windowHeight)).toBe(expected);
  });

  it("keeps the floating dock inside the window", () => {
    expect(clampFloatingPosition({ left: 5000, top: -20 }, 720, 300, 1280, 800)).toEqual({ left: 560, top: 0 });
    expect(clampFloatingPosition({ left: 40, top: 900 }, 2000, 300, 1280, 800)).toEqual({ left: 0, top: 500 });
  });
});

describe("the dock's stored sizes and place", () => {
  it.each([
    ["abc", 360],
    ["", 360],
    ["  ", 360],
    ["Infinity", 360],
    ["480", 480],
  ])("a stored width %j reads as %d", (stored, expected) => {
    localStorage.setItem(DOCK_WIDTH_KEY, stored);
    expect(readStoredSize(DOCK_WIDTH_KEY, 360)).toBe(expected);
  });

  it.each([
    ['{"left":"10","top":5}', null],
    ['{"left":10}', null],
    ["[1,2]", null],
    ["null", null],
    ["not json", null],
    ['{"left":10,"top":5,"extra":1}', { left: 10, top: 5 }],
  ])("a stored position %s reads as %j", (stored, expected) => {
    localStorage.setItem(DOCK_POSITION_KEY, stored);
    expect(readStoredPosition()).toEqual(expected);
  });
});
