import { describe, expect, it } from "vitest";
import { interpolate } from "../../i18n";
import { en } from "../../i18n/tables/en";
import { createBatchNotices } from "./batchNotices";

function makeBatch() {
  const said: [string, string | undefined][] = [];
  let busy = true;
  const batch = createBatchNotices(
    { texts: () => en, locale: () => "en", showToast: (message, variant) => said.push([message, variant]) },
    () => busy,
  );
  return { batch, said, idle: () => (busy = false) };
}

describe("a batch's notices", () => {
  it("wait for the last analysis and every hold, then say the completions once and each reason once", () => {
    const { batch, said, idle } = makeBatch();
    const release = batch.hold();
    batch.noteCompleted();
    batch.noteCompleted();
    batch.noteFailure("no credit", "a.png: no credit");
    batch.noteFailure("disk full", "b.png: disk full");
    batch.noteFailure("no credit", "c.png: no credit");
    batch.sayOutcome();
    idle();
    batch.sayOutcome();
    expect(said).toEqual([]);
    release();
    batch.sayOutcome();
    expect(said).toEqual([
      [interpolate(en.imageToasts.decomposeCompleteBatch, { count: 2 }), "info"],
      [interpolate(en.visionErrors.batchFailed, { count: "2", reason: "no credit" }), "error"],
      ["b.png: disk full", "error"],
    ]);
  });

  it("counts a release called twice once, so a later hold still holds", () => {
    const { batch, said, idle } = makeBatch();
    idle();
    const first = batch.hold();
    first();
    first();
    const second = batch.hold();
    batch.noteCompleted();
    batch.sayOutcome();
    expect(said).toEqual([]);
    second();
    expect(said).toEqual([[en.imageToasts.decomposeComplete, "info"]]);
  });
});
