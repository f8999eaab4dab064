// Whether this installation still needs its first-run welcome, and the settings the welcome
// writes. Every call goes through the typed client, so an error envelope arrives here as a
// thrown error carrying the back end's text.
import type { QueryClient } from "@tanstack/react-query";
import type { VaultSearchInput } from "../../ipc/bindings";
import { commands, unwrapCommandResult } from "../../ipc/client";
import { invalidateAllImageViews } from "../../library/queries";
import { ALL_SETTINGS_QUERY_KEY, APP_SETTINGS, readAppSetting, writeAppSetting } from "../settings/appSettings";
import { buildDemoSeedInput, DEMO_SEED_ID } from "./demoGuide";

export type OnboardingDecision = "skip" | "show";

// Every image that is not deleted, newest first; two rows suffice, since only one can be the demo.
const PROBE: VaultSearchInput = {
  personaId: null,
  unmappedOnly: false,
  tags: [],
  matchMode: "AND",
  query: null,
  subjectTypes: [],
  cursor: null,
  limit: 2,
};

/** True when the library holds an image that is not the demo guide. */
export async function hasUserImages(): Promise<boolean> {
  const page = unwrapCommandResult(await commands.searchVaultImagesPaginated(PROBE));
  return page.items.some((image) => image.id !== DEMO_SEED_ID);
}

export async function markOnboardingComplete(): Promise<void> {
  await writeAppSetting(APP_SETTINGS.hasCompletedOnboarding, "true");
}

async function decide(queryClient: QueryClient): Promise<OnboardingDecision> {
  if ((await readAppSetting(APP_SETTINGS.hasCompletedOnboarding)) === "true") return "skip";
  if (await hasUserImages()) {
    await markOnboardingComplete();
    return "skip";
  }
  // The welcome shows even without a demo guide: a failed seed only costs the sample image.
  try {
    unwrapCommandResult(await commands.seedDemoImage(buildDemoSeedInput()));
    void invalidateAllImageViews(queryClient);
  } catch (error) {
    console.error("seedDemoImage failed", error);
  }
  return "show";
}

let inFlight: Promise<OnboardingDecision> | null = null;

/**
 * Decides whether to show the welcome. Overlapping callers share one run, so a flow mounted
 * twice in quick succession reads, probes and seeds once; a settled run is forgotten.
 */
export function prepareOnboarding(queryClient: QueryClient): Promise<OnboardingDecision> {
  if (inFlight) return inFlight;
  const run = decide(queryClient);
  inFlight = run;
  const forget = () => {
    if (inFlight === run) inFlight = null;
  };
  run.then(forget, forget);
  return run;
}

// Successive picks write one after another, so the last pick is the one stored.
let languageSaveTail: Promise<unknown> = Promise.resolve();

/**
 * Stores a picked language as the tag-translation language too, then refreshes the settings
 * queries. A failed save rejects on its own; the next one still runs.
 */
export function saveOnboardingLanguage(queryClient: QueryClient, code: string): Promise<void> {
  const include = code !== "en";
  const save = languageSaveTail
    .catch(() => {})
    .then(async () => {
      await writeAppSetting(APP_SETTINGS.appLanguage, code);
      await writeAppSetting(APP_SETTINGS.includeTranslationsInCloudDecompose, include ? "true" : "false");
      await queryClient.invalidateQueries({ queryKey: ALL_SETTINGS_QUERY_KEY });
    });
  languageSaveTail = save;
  return save;
}
