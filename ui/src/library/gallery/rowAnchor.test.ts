import { describe, expect, it } from "vitest";
import type { JustifiedRow } from "../justifiedLayout";
import { heldAnchor, rowAnchors } from "./rowAnchor";

const row = (...keys: string[]): JustifiedRow<string> => ({ height: 100, items: keys.map((entry) => ({ entry, width: 100 })) });
const key = (entry: string) => entry;

describe("rowAnchors", () => {
  it("lists the heads of the rows in view from the middle one outward, each against the viewport's top", () => {
    const rows = [row("a", "b"), row("c"), row("d"), row("e"), row("f")];
    const tops = [0, 110, 220, 330, 440, 550];
    expect(rowAnchors(rows, tops, { start: 1, end: 5 }, 200, key)).toEqual([
      { key: "d", offset: 20 },
      { key: "e", offset: 130 },
      { key: "c", offset: -90 },
      { key: "f", offset: 240 },
    ]);
    expect(rowAnchors([], [0], { start: 0, end: 0 }, 0, key)).toEqual([]);
  });
});

describe("heldAnchor", () => {
  const anchors = [
    { key: "d", offset: 20 },
    { key: "e", offset: 130 },
  ];
  it.each([
    // An anchor that moved into the row before would pull the view a row: one still heading wins.
    ["holds the view by the first anchor still heading a row", [row("c", "d"), row("e", "f")], { row: 1, offset: 130 }],
    ["else by the first anchor still there", [row("c", "d", "e"), row("f")], { row: 0, offset: 20 }],
    ["holds nothing when every anchor is gone", [row("a"), row("b")], undefined],
  ])("%s", (_, rows, held) => {
    expect(heldAnchor(anchors, rows, key)).toEqual(held);
  });

  it("holds nothing without anchors", () => {
    expect(heldAnchor([], [row("a")], key)).toBeUndefined();
  });
});
