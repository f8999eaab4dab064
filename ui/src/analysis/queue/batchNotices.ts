// A batch runs from the first analysis after the queue was idle until nothing is pending or
// running and no caller holds it open (an import whose files are still coming). It says once
// how many first analyses ended well, and once per reason how many pictures failed for it.
import { formatCount, interpolate, type UiTexts } from "../../i18n";
import type { ToastVariant } from "../../shell";

/** Where the queue's words go: the current language's texts and the toasts. */
export interface QueueVoice {
  /** The texts of the current language, read when a message is shown. */
  texts: () => UiTexts;
  locale: () => string;
  showToast: (message: string, variant?: ToastVariant) => void;
}

/** The batch's notices; `busy` says whether an analysis is still pending or running. */
export function createBatchNotices(voice: QueueVoice, busy: () => boolean) {
  let completed = 0;
  const failed = new Map<string, { count: number; alone: string }>();
  let holds = 0;

  /** A first analysis of the batch that ended well. */
  function noteCompleted(): void {
    completed += 1;
  }

  /**
   * A picture of the batch that was not analysed, for `reason`; `alone` is what a batch of that
   * picture alone says.
   */
  function noteFailure(reason: string, alone: string): void {
    const noted = failed.get(reason);
    if (noted) noted.count += 1;
    else failed.set(reason, { count: 1, alone });
  }

  /** The batch's notices, once no analysis is pending or running and nothing holds it open. */
  function sayOutcome(): void {
    if (holds > 0 || busy()) return;
    const texts = voice.texts();
    const count = completed;
    completed = 0;
    if (count > 0) {
      const done = texts.imageToasts;
      voice.showToast(count === 1 ? done.decomposeComplete : interpolate(done.decomposeCompleteBatch, { count }), "info");
    }
    const failures = [...failed.entries()];
    failed.clear();
    for (const [reason, { count: times, alone }] of failures) {
      const message =
        times === 1 ? alone : interpolate(texts.visionErrors.batchFailed, { count: formatCount(voice.locale(), times), reason });
      voice.showToast(message, "error");
    }
  }

  /** Keeps the batch open until the release is called (once; later calls do nothing). */
  function hold(): () => void {
    holds += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      holds -= 1;
      sayOutcome();
    };
  }

  return { noteCompleted, noteFailure, sayOutcome, hold };
}
