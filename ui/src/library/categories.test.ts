// @vitest-environment node
import { describe, expect, it } from "vitest";
import { en } from "../i18n/tables/en";
import { categoryLabel, categoryShortLabel, categoryTagColors, generatedCategoryHue } from "./categories";

describe("category colours and labels by exact key", () => {
  it.each([
    ["SUBJECT", "light", "var(--cat-subject-bg)", "var(--cat-subject-border)"],
    ["LIGHTING_COLOR", "dark", "var(--cat-lighting-color-bg)", "var(--cat-lighting-color-border)"],
    [null, "light", "var(--cat-custom-bg)", "var(--cat-custom-border)"],
    ["", "dark", "var(--cat-custom-bg)", "var(--cat-custom-border)"],
    ["MY_OWN", "light", "var(--tag-gen-bg, hsl(141 45% 96%))", "var(--tag-gen-border, hsl(141 32% 55% / 0.24))"],
    ["MY_OWN", "dark", "var(--tag-gen-bg, hsl(141 45% 58% / 0.1))", "var(--tag-gen-border, hsl(141 24% 66% / 0.26))"],
    // No set of its own, and a lower-case key is not SUBJECT.
    ["EXPRESSION", "light", "var(--tag-gen-bg, hsl(232 45% 96%))", "var(--tag-gen-border, hsl(232 32% 55% / 0.24))"],
    ["subject", "light", "var(--tag-gen-bg, hsl(68 45% 96%))", "var(--tag-gen-border, hsl(68 32% 55% / 0.24))"],
  ] as const)("%j in the %s theme", (category, theme, background, border) => {
    const colors = categoryTagColors(category, theme);
    expect([colors.background, colors.border]).toEqual([background, border]);
  });

  it("hashes with 32-bit wrap-around and takes the absolute value", () => {
    expect(generatedCategoryHue("Mood")).toBe(39);
    expect(generatedCategoryHue("x".repeat(200))).toBeGreaterThanOrEqual(0);
  });

  it.each([
    ["SUBJECT", "Subject", "Subject"],
    ["subject", "subject", "subject"],
    ["EXPRESSION", "EXPRESSION", "EXPRESSION"],
    [null, "Custom", "Custom"],
  ])("labels %j as %j, short %j", (category, label, short) => {
    expect([categoryLabel(category), categoryShortLabel(category, en)]).toEqual([label, short]);
  });
});
