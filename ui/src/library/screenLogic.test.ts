// @vitest-environment node
// The decisions of the library screens that hold no React: category scopes, subject-type chips,
// the tag cloud's counts and cut, what a card's picture shows, and the zoom viewer's pan limit.
import { describe, expect, it } from "vitest";
import { en } from "../i18n/tables/en";
import { ja } from "../i18n/tables/ja";
import { ko } from "../i18n/tables/ko";
import type { SourceImage } from "../ipc/bindings";
import { clearThumbnailFailures, markThumbnailFailed, thumbnailRetryCount } from "../shell";
import { CATEGORY_IDS, resolveCategoryScope } from "./categories";
import { deleteImpactText } from "./inspector/DeleteImageDialog";
import { formatDuration } from "./format";
import { clampPan, clampZoom } from "./inspector/zoom";
import { selectionFromTargetCategories, selectionToTargetCategories } from "./persona/categorySelection";
import { subjectTypeChips, toggleSubjectType } from "./gallery/filterChips";
import { pictureSource, previewSizeText, subjectLabelOf, tagCountText } from "./gallery/SourceImageCard";
import { aggregateTagFrequencies, cutGroups, groupTagsByCategory } from "./tagCloud";

describe("category scope", () => {
  it.each([
    ["null is every category", null, CATEGORY_IDS],
    ["an empty list is every category", [], CATEGORY_IDS],
    ["one category brings the subject with it", ["HAIR_STYLE"], ["SUBJECT", "HAIR_STYLE"]],
    [
      "entries are trimmed and upper-cased, and kept in key order",
      [" iconography ", "hair_style"],
      ["SUBJECT", "HAIR_STYLE", "ICONOGRAPHY"],
    ],
    ["ids this build does not know mean every category", ["GLITTER", "SPARKLE"], CATEGORY_IDS],
  ])("%s", (_name, stored, selection) => {
    expect([...selectionFromTargetCategories(stored)]).toEqual(selection);
    expect(resolveCategoryScope(stored)).toEqual(selection.map((id) => id.toLowerCase()));
  });

  it.each([
    ["every category is null", CATEGORY_IDS, null],
    ["nothing but the subject", ["SUBJECT"], ["SUBJECT"]],
    [
      "the subject is added and the order is the key order",
      ["SKIN_MAKEUP", "FACIAL_FEATURES", "HAIR_STYLE"],
      ["SUBJECT", "FACIAL_FEATURES", "HAIR_STYLE", "SKIN_MAKEUP"],
    ],
    ["all but the subject still counts as every category", CATEGORY_IDS.filter((id) => id !== "SUBJECT"), null],
  ])("a selection of %s", (_name, selection, stored) => {
    expect(selectionToTargetCategories(new Set(selection))).toEqual(stored);
  });
});

describe("subject-type chips", () => {
  const images = (...types: (string | null)[]) => types.map((subjectType) => ({ subjectType }));

  it("lists the present types in list order, then unclassified; an unknown type only counts toward All", () => {
    expect(subjectTypeChips(images("SCENERY_ARCH", null, "PHOTO_PERSON", "SCENERY_ARCH", "ROBOT"))).toEqual({
      chips: [
        { type: "PHOTO_PERSON", count: 1 },
        { type: "SCENERY_ARCH", count: 2 },
        { type: "UNCLASSIFIED", count: 1 },
      ],
      disabled: false,
    });
  });

  it.each([
    ["no list yet", undefined],
    ["no images", []],
  ])("with %s shows all seven at zero, disabled", (_name, list) => {
    const { chips, disabled } = subjectTypeChips(list);
    expect(disabled).toBe(true);
    expect(chips).toHaveLength(7);
    expect(chips.every((chip) => chip.count === 0)).toBe(true);
  });

  it.each([
    ["adds a type", [], "ANIME_PERSON", 3, ["ANIME_PERSON"]],
    ["removes a type", ["ANIME_PERSON", "UNCLASSIFIED"], "ANIME_PERSON", 3, ["UNCLASSIFIED"]],
    ["an emptied selection is All", ["ANIME_PERSON"], "ANIME_PERSON", 3, []],
    ["selecting every chip is All", ["ANIME_PERSON", "UNCLASSIFIED"], "PHOTO_PERSON", 3, []],
  ])("%s", (_name, selected, type, chipCount, next) => {
    expect(toggleSubjectType(selected, type, chipCount)).toEqual(next);
  });
});

describe("tag cloud", () => {
  const chunk = (category: string, textEn: string) => ({ category, textEn });

  it("counts chunks per tag without regard to case, keeps the first casing and category, most first then by tag", () => {
    expect(
      aggregateTagFrequencies([
        chunk("SUBJECT", "Long Hair, cat, long hair"),
        chunk("LIGHTING_COLOR", "rim light, long HAIR"),
        chunk("SUBJECT", "cat."),
      ]),
    ).toEqual([
      { tag: "Long Hair", count: 2, category: "SUBJECT" },
      { tag: "cat", count: 2, category: "SUBJECT" },
      { tag: "rim light", count: 1, category: "LIGHTING_COLOR" },
    ]);
  });

  it("groups by category in text order, drops tagless groups, and spends a budget group by group", () => {
    const groups = groupTagsByCategory([
      chunk("SUBJECT", "a, b, c"),
      chunk("CUSTOM", ""),
      chunk("ENVIRONMENT", "d, e"),
      chunk("ACTION_POSE", "f"),
    ]);
    expect(groups.map((group) => group.category)).toEqual(["ACTION_POSE", "ENVIRONMENT", "SUBJECT"]);
    const cut = cutGroups(groups, 2);
    expect(cut.groups.map((group) => [group.category, group.tags.map((tag) => tag.tag)])).toEqual([
      ["ACTION_POSE", ["f"]],
      ["ENVIRONMENT", ["d"]],
    ]);
    expect(cut.hidden).toBe(4);
  });
});

describe("image card", () => {
  const image = (over: Partial<SourceImage>): SourceImage => ({
    id: "i1",
    imageLocalPath: "/data/images/i1/i1.png",
    thumbnailLocalPath: "/data/thumbnails/i1/i1.jpg",
    width: 100,
    height: 100,
    fileSizeBytes: 1000,
    originalName: "a.png",
    metadata: null,
    subjectType: null,
    subjectTypeSource: null,
    createdAt: "2024-01-01 00:00:00",
    localUpdatedAt: "2024-01-01 00:00:00",
    isDeleted: false,
    isDemo: false,
    ...over,
  });

  it.each([
    ["a usable thumbnail", {}, false, { kind: "picture", path: "/data/thumbnails/i1/i1.jpg", isThumbnail: true }],
    [
      "a large file with a usable thumbnail",
      { fileSizeBytes: 20_000_000 },
      false,
      { kind: "picture", path: "/data/thumbnails/i1/i1.jpg", isThumbnail: true },
    ],
    ["a failed thumbnail", {}, true, { kind: "picture", path: "/data/images/i1/i1.png", isThumbnail: false }],
    ["a large file whose thumbnail failed", { fileSizeBytes: 20_000_000 }, true, { kind: "placeholder" }],
    ["a large file without a thumbnail", { fileSizeBytes: 20_000_000, thumbnailLocalPath: null }, false, { kind: "placeholder" }],
    [
      "a file of 15 MiB exactly",
      { fileSizeBytes: 15 * 1024 * 1024, thumbnailLocalPath: null },
      false,
      { kind: "picture", path: "/data/images/i1/i1.png", isThumbnail: false },
    ],
    [
      "an unknown size without a thumbnail",
      { fileSizeBytes: null, thumbnailLocalPath: null },
      false,
      { kind: "picture", path: "/data/images/i1/i1.png", isThumbnail: false },
    ],
    ["a damaged picture, whatever its size", { thumbnailLocalPath: "/data/thumbnails/i1/i1.damaged" }, false, { kind: "damaged" }],
    [
      "a damaged large file",
      { fileSizeBytes: 20_000_000, thumbnailLocalPath: "/data/thumbnails/i1/i1.damaged" },
      true,
      { kind: "damaged" },
    ],
  ])("shows %s", (_name, over, failed, shown) => {
    expect(pictureSource(image(over), failed)).toEqual(shown);
  });

  it("writes sizes, tag counts, subject labels and the delete impact", () => {
    expect(previewSizeText(20_000_000)).toBe("(19.1 MB)");
    expect([0, 1, 6, 1200].map((count) => tagCountText(count, "en", en))).toEqual(["no tags yet", "1 tag", "6 tags", "1,200 tags"]);
    expect([0, 1, 6].map((count) => tagCountText(count, "ko", ko))).toEqual(["아직 태그 없음", "태그 1개", "태그 6개"]);
    expect([null, "UNCLASSIFIED", "ROBOT", "ANIMAL_CREATURE"].map((type) => subjectLabelOf(type, en))).toEqual([
      null,
      null,
      null,
      "Creature",
    ]);
    expect(subjectLabelOf("ANIMAL_CREATURE", ja)).toBe("生き物");
    expect(deleteImpactText([], 0, "en", en)).toBe("Deleting entirely also removes 0 prompt chunk(s). This can't be undone.");
    expect(deleteImpactText(["P1", "P2"], 17, "en", en)).toBe(
      "Used by: P1, P2. Deleting entirely also removes 17 prompt chunk(s). This can't be undone.",
    );
  });

  it("counts how often a thumbnail's failure was cleared, so it is asked for under a new URL", () => {
    expect(thumbnailRetryCount("retry-id")).toBe(0);
    clearThumbnailFailures(["retry-id"]);
    expect(thumbnailRetryCount("retry-id")).toBe(0);
    markThumbnailFailed("retry-id");
    clearThumbnailFailures(["retry-id"]);
    expect(thumbnailRetryCount("retry-id")).toBe(1);
  });
});

describe("inspector", () => {
  it("keeps the zoom in [1, 4] and the pan within half the frame's growth", () => {
    expect([0.5, 1, 2.5, 9].map(clampZoom)).toEqual([1, 1, 2.5, 4]);
    const frame = { width: 400, height: 300 };
    expect(clampPan({ x: 50, y: -50 }, 1, frame)).toEqual({ x: 0, y: 0 });
    expect(clampPan({ x: 500, y: -500 }, 2, frame)).toEqual({ x: 200, y: -150 });
    expect(clampPan({ x: 20, y: 30 }, 2, frame)).toEqual({ x: 20, y: 30 });
  });

  it.each([
    [null, "—"],
    [0, "—"],
    [850, "850ms"],
    [1234, "1.2s"],
  ])("shows a duration of %s as %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});
