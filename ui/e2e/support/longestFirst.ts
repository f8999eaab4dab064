// The browser files run longest first, so the last ones to start are short and the run does not
// end waiting on one long file. Vitest orders by the durations of earlier runs when it has them;
// a fresh clone has none and would take the files in the order it found them.
import { relative } from "node:path";
import { BaseSequencer } from "vitest/node";

// Seconds each file took in a run of the whole suite on a quiet machine. A file not listed is
// new: it runs first, since it may be long.
const SECONDS: Record<string, number> = {
  "screens/analysis.e2e.ts": 190,
  "bridge/syncEngine.e2e.ts": 182,
  "screens/syncScreens.e2e.ts": 171,
  "screens/languages.e2e.ts": 154,
  "screens/libraryScreens.e2e.ts": 146,
  "screens/vaultScreen.e2e.ts": 136,
  "screens/tagInsights.e2e.ts": 128,
  "screens/promptBasket.e2e.ts": 124,
  "screens/aiSettings.e2e.ts": 124,
  "screens/templateStudio.e2e.ts": 83,
  "bridge/driveTransfers.e2e.ts": 80,
  "screens/translationSettings.e2e.ts": 68,
  "screens/usageAnalytics.e2e.ts": 66,
  "screens/frame.e2e.ts": 64,
  "screens/generalSettings.e2e.ts": 47,
  "screens/importQueue.e2e.ts": 46,
  "screens/modelProviders.e2e.ts": 38,
  "screens/gallery.e2e.ts": 33,
  "bridge/driveSignIn.e2e.ts": 31,
  "screens/onboarding.e2e.ts": 26,
  "screens/translation.e2e.ts": 23,
  "standins/serve.e2e.ts": 17,
  "screens/syncSignIn.e2e.ts": 14,
  "screens/syncNoClient.e2e.ts": 14,
  "bridge/library.e2e.ts": 8,
  "bridge/syncCommands.e2e.ts": 7,
  "bridge/devserverShell.e2e.ts": 7,
  "bridge/promptChunks.e2e.ts": 6,
  "bridge/personaTagCloud.e2e.ts": 6,
  "bridge/ipcClient.e2e.ts": 3,
};

/** One test file as vitest hands it to a sequencer. */
type TestFile = Parameters<BaseSequencer["sort"]>[0][number];

export class LongestFirst extends BaseSequencer {
  override async sort(files: TestFile[]): Promise<TestFile[]> {
    const seconds = (file: TestFile) => SECONDS[relative(import.meta.dirname + "/..", file.moduleId)] ?? Number.MAX_SAFE_INTEGER;
    return [...files].sort((a, b) => seconds(b) - seconds(a));
  }
}
