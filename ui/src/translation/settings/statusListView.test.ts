import { describe, expect, it } from "vitest";
import type { TagTranslationStatusRow } from "../../ipc";
import { displayedRows, EMPTY_VIEW, manualOverride, PENDING_OVERRIDE, takeFetchedRows, withOverride } from "./statusListView";

const row = (
  tagKey: string,
  translatedText: string | null,
  source: string | null,
  previousText: string | null = null,
): TagTranslationStatusRow => ({
  tagKey,
  tagEn: tagKey,
  translatedText,
  source,
  status: translatedText === null ? "pending" : "completed",
  previousText,
});

describe("the status list's view", () => {
  it("keeps an edited row in place with its new text until the fetched page agrees", () => {
    const page = [row("a", "가", "local_llm"), row("b", "나", "dictionary"), row("c", null, null)];
    let view = takeFetchedRows(EMPTY_VIEW, page);
    view = withOverride(view, displayedRows(view, page), "b", manualOverride(page[1]!, " 내 나 "));
    // The store now sorts the edited row onto another page.
    const refetched = [row("a", "가", "local_llm"), row("c", null, null)];
    view = takeFetchedRows(view, refetched);
    expect(displayedRows(view, refetched).map((r) => [r.tagKey, r.translatedText, r.source, r.previousText])).toEqual([
      ["a", "가", "local_llm", null],
      ["b", "내 나", "manual", "나"],
      ["c", null, null, null],
    ]);
    view = takeFetchedRows(view, [row("b", "내 나", "manual", "나")]);
    expect(view.overrides.size).toBe(0);
  });

  it.each([
    ["a manual row keeps what it replaced", row("a", "내 것", "manual", "원래"), "원래"],
    ["a completed row gives its text", row("a", "가", "cloud"), "가"],
    ["a pending row has nothing to give", row("a", null, null), null],
  ])("an edit of %s", (_, edited, previous) => expect(manualOverride(edited, "새").previousText).toBe(previous));

  it("shows a reset row as waiting until the engine has translated it", () => {
    const page = [row("a", "내 것", "manual", "원래")];
    let view = withOverride(takeFetchedRows(EMPTY_VIEW, page), page, "a", PENDING_OVERRIDE);
    expect(displayedRows(view, page)[0]).toMatchObject({ status: "pending", translatedText: null });
    view = takeFetchedRows(view, [row("a", null, null)]);
    expect(view.overrides.size).toBe(0);
  });
});
