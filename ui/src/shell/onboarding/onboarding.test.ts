// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../ipc/transport";
import { callsOf, installFakeBackEnd, testQueryClient, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { buildDemoSeedInput, DEMO_SEED_ID } from "./demoGuide";
import { prepareOnboarding, saveOnboardingLanguage } from "./onboarding";

let backEnd: FakeBackEnd;
let errors: ReturnType<typeof vi.spyOn>;

/** A library as the vault search sees it: the ids of the images that are not deleted, newest first. */
function library(ids: string[], seedAnswer: () => unknown = () => null) {
  backEnd.answers.set("search_vault_images_paginated", (args) => {
    const input = args.input as { limit: number };
    return { items: ids.slice(0, input.limit).map((id) => ({ id })), totalCount: ids.length, nextCursor: null, tagsByImageId: {} };
  });
  backEnd.answers.set("seed_demo_image", seedAnswer);
}

const commandNames = () => backEnd.calls.map(([command]) => command);

beforeEach(() => {
  backEnd = installFakeBackEnd();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => setTransport(null));

describe("prepareOnboarding", () => {
  it("with the flag set, reads it and nothing else", async () => {
    backEnd.settings.set("has_completed_onboarding", "true");
    library(["user-image"]);
    expect(await prepareOnboarding(testQueryClient())).toBe("skip");
    expect(backEnd.calls).toEqual([["get_app_setting", { key: "has_completed_onboarding" }]]);
  });

  it.each([
    { name: "an empty library", flag: undefined, ids: [], seed: () => ({ id: DEMO_SEED_ID, isDemo: true }) },
    { name: "only the demo guide", flag: "false", ids: [DEMO_SEED_ID], seed: () => null },
    // The deleted guide is not returned by the search; its row still makes the seed answer null.
    { name: "a deleted demo guide", flag: "TRUE", ids: [], seed: () => null },
    { name: "the flag stored as 1", flag: "1", ids: [DEMO_SEED_ID], seed: () => null },
  ])("with $name, seeds the demo guide, refreshes the image lists and shows the welcome", async ({ flag, ids, seed }) => {
    if (flag !== undefined) backEnd.settings.set("has_completed_onboarding", flag);
    library(ids, seed);
    const client = testQueryClient();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    expect(await prepareOnboarding(client)).toBe("show");
    expect(commandNames()).toEqual(["get_app_setting", "search_vault_images_paginated", "seed_demo_image"]);
    expect(callsOf(backEnd, "search_vault_images_paginated")).toEqual([
      {
        input: {
          personaId: null,
          unmappedOnly: false,
          tags: [],
          matchMode: "AND",
          query: null,
          subjectTypes: [],
          cursor: null,
          limit: 2,
        },
      },
    ]);
    expect(callsOf(backEnd, "seed_demo_image")).toEqual([{ input: buildDemoSeedInput() }]);
    expect(invalidate).toHaveBeenCalledTimes(1);
    expect(backEnd.settings.get("has_completed_onboarding")).toBe(flag);
  });

  it("with one image of the user's beside the guide, marks onboarding done without seeding", async () => {
    library([DEMO_SEED_ID, "user-image"]);
    expect(await prepareOnboarding(testQueryClient())).toBe("skip");
    expect(commandNames()).toEqual(["get_app_setting", "search_vault_images_paginated", "set_app_setting"]);
    expect(backEnd.settings.get("has_completed_onboarding")).toBe("true");
  });

  it("shows the welcome when the seed fails, and logs the failure", async () => {
    library([], () => {
      throw "Command seed_demo_image not found";
    });
    expect(await prepareOnboarding(testQueryClient())).toBe("show");
    expect(errors).toHaveBeenCalledWith("seedDemoImage failed", expect.objectContaining({ message: "Command seed_demo_image not found" }));
  });

  it("rejects when the flag read, the probe or the flag write fails", async () => {
    backEnd.answers.set("get_app_setting", () => {
      throw "database pool error: timed out";
    });
    await expect(prepareOnboarding(testQueryClient())).rejects.toThrow("database pool error: timed out");
    backEnd.answers.delete("get_app_setting");

    backEnd.answers.set("search_vault_images_paginated", () => {
      throw "database error: no such table";
    });
    await expect(prepareOnboarding(testQueryClient())).rejects.toThrow("database error: no such table");

    library(["user-image"]);
    backEnd.failingWrites.add("has_completed_onboarding");
    await expect(prepareOnboarding(testQueryClient())).rejects.toThrow("database error: disk I/O error");
    expect(callsOf(backEnd, "seed_demo_image")).toEqual([]);
  });

  it("shares one run among overlapping callers and starts afresh once it settled", async () => {
    library([]);
    const client = testQueryClient();
    const first = prepareOnboarding(client);
    const second = prepareOnboarding(client);
    expect(second).toBe(first);
    await first;
    expect(commandNames()).toEqual(["get_app_setting", "search_vault_images_paginated", "seed_demo_image"]);
    await prepareOnboarding(client);
    expect(callsOf(backEnd, "get_app_setting")).toHaveLength(2);
  });
});

describe("saveOnboardingLanguage", () => {
  /** Holds every set_app_setting until the test releases it, recording when each starts and ends. */
  function slowWrites() {
    const events: string[] = [];
    const pending: Array<() => void> = [];
    backEnd.answers.set("set_app_setting", async (args) => {
      const entry = `${args.key as string}=${args.value as string}`;
      events.push(`start ${entry}`);
      await new Promise<void>((release) => pending.push(release));
      if (backEnd.failingWrites.has(`${args.key as string}=${args.value as string}`)) throw "database error: disk I/O error";
      backEnd.settings.set(args.key as string, args.value as string);
      events.push(`end ${entry}`);
      return null;
    });
    // One held write released per turn of the event loop until every given save has settled:
    // saves that did not wait for each other would show overlapping starts.
    const releaseUntil = async (...saves: Promise<unknown>[]) => {
      let settled = false;
      void Promise.allSettled(saves).then(() => (settled = true));
      while (!settled) {
        pending.shift()?.();
        await new Promise((next) => setTimeout(next, 0));
      }
    };
    return { events, releaseUntil };
  }

  it("writes successive picks one after another, so the last pick is stored", async () => {
    const { events, releaseUntil } = slowWrites();
    const client = testQueryClient();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    const ko = saveOnboardingLanguage(client, "ko");
    const ja = saveOnboardingLanguage(client, "ja");
    const en = saveOnboardingLanguage(client, "en");
    await releaseUntil(ko, ja, en);
    await Promise.all([ko, ja, en]);
    expect(events).toEqual([
      "start app_language=ko",
      "end app_language=ko",
      "start include_translations_in_cloud_decompose=true",
      "end include_translations_in_cloud_decompose=true",
      "start app_language=ja",
      "end app_language=ja",
      "start include_translations_in_cloud_decompose=true",
      "end include_translations_in_cloud_decompose=true",
      "start app_language=en",
      "end app_language=en",
      "start include_translations_in_cloud_decompose=false",
      "end include_translations_in_cloud_decompose=false",
    ]);
    expect(backEnd.settings.get("app_language")).toBe("en");
    expect(invalidate).toHaveBeenCalledTimes(3);
    expect(invalidate).toHaveBeenCalledWith({ queryKey: ["settings"] });
  });

  it("ends a save at its failing write and still runs the next one", async () => {
    const { events, releaseUntil } = slowWrites();
    backEnd.failingWrites.add("app_language=ko");
    const client = testQueryClient();
    const ko = saveOnboardingLanguage(client, "ko");
    const ja = saveOnboardingLanguage(client, "ja");
    const koOutcome = ko.then(
      () => "stored",
      (error: Error) => error.message,
    );
    await releaseUntil(koOutcome, ja);
    expect(await koOutcome).toBe("database error: disk I/O error");
    await ja;
    expect(events).toEqual([
      "start app_language=ko",
      "start app_language=ja",
      "end app_language=ja",
      "start include_translations_in_cloud_decompose=true",
      "end include_translations_in_cloud_decompose=true",
    ]);
    expect(backEnd.settings.get("app_language")).toBe("ja");
  });
});
