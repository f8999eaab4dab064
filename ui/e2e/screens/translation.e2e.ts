// Background tag translation in Chromium against quillnook-devserver and the model-servers
// stand-in: what the engine asks the model, what it stores, and what it records as usage.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Page, Request } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { start, type LoggedRequest, type ModelServersStandin } from "../standins/modelServers";
import { invokeCommand, useAppPage } from "../support/appPage";
import { insertImageRows } from "../support/libraryFixture";

const app = useAppPage({ onboarded: true });
let standin: ModelServersStandin;

beforeEach(async () => {
  standin = await start();
});
afterEach(() => standin.stop());

const TAGS = ["long hair", ...Array.from({ length: 19 }, (_, i) => `ribbon style ${i + 1}`)];
const KOREAN = Object.fromEntries(TAGS.slice(1).map((tag, i) => [tag, `리본 스타일 ${i + 1}`]));
const GOLDEN_HEAD = readFileSync(resolve(import.meta.dirname, "../../src/translation/golden/prompt-ko.txt"), "utf8")
  .split("\n")
  .slice(0, 5);

async function ok<T>(command: string, args: object = {}): Promise<T> {
  const envelope = await invokeCommand(app.server, command, args);
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data as T;
}

async function settings(values: Record<string, string>) {
  for (const [key, value] of Object.entries(values)) await ok("set_app_setting", { key, value });
}

/** One image whose one chunk carries the 20 tags. */
async function libraryWithTags() {
  const [imageId] = insertImageRows(app.server, 1);
  await ok("save_prompt_chunks", {
    sourceImageId: imageId,
    chunks: [{ category: "HAIR_STYLE", textEn: TAGS.join(", "), confidence: 0.9 }],
  });
}

type Row = { tagKey: string; translatedText: string | null; source: string | null; status: string };
const statusRows = async () =>
  (
    await ok<{ rows: Row[]; total: number }>("list_tag_translation_status", {
      language: "ko",
      search: "",
      processing: [],
      offset: 0,
      limit: 50,
    })
  ).rows;

function expectPlainUserCalls(calls: LoggedRequest[], model: string) {
  expect(calls).toHaveLength(2);
  for (const call of calls) {
    expect(call.bodyKeys).toEqual(["messages", "model"]);
    const body = call.body as { model: string; messages: { role: string; content: string }[] };
    expect(body.model).toBe(model);
    expect(body.messages).toHaveLength(1);
    expect(body.messages[0]!.role).toBe("user");
    const lines = body.messages[0]!.content.split("\n");
    expect(lines.slice(0, 5)).toEqual(GOLDEN_HEAD);
    expect(lines.slice(5).every((line, i) => line.startsWith(`${i + 1}. ribbon style `))).toBe(true);
  }
  expect(calls.flatMap((call) => (call.body as { messages: { content: string }[] }).messages[0]!.content.split("\n").slice(5)).length).toBe(
    19,
  );
}

describe("background tag translation in Chromium", () => {
  it("translates 20 tags into Korean: the dictionary answers one, the local model the rest in two calls", async () => {
    standin.answerText = JSON.stringify(KOREAN);
    await libraryWithTags();
    await settings({
      app_language: "ko",
      enable_local_translation: "true",
      ollama_translation_model: "qwen2.5:3b",
      ollama_base_url: standin.base("ollama"),
    });
    await app.page.goto(app.server.url);
    await expect.poll(async () => (await statusRows()).filter((row) => row.status === "completed").length).toBe(20);
    const rows = await statusRows();
    expect(rows.find((row) => row.tagKey === "long hair")).toMatchObject({ translatedText: "긴 머리", source: "dictionary" });
    expect(
      rows
        .filter((row) => row.source === "local_llm")
        .map((row) => row.tagKey)
        .sort(),
    ).toEqual(Object.keys(KOREAN).sort());

    const usage = await ok<{ provider: string; feature: string; modelName: string; sourceImageId: string | null }[]>(
      "list_recent_token_usage",
      {
        startDate: null,
        endDate: null,
        feature: "translate",
        limit: null,
        providers: null,
      },
    );
    expect(usage.map(({ provider, modelName, sourceImageId }) => ({ provider, modelName, sourceImageId }))).toEqual([
      { provider: "ollama", modelName: "qwen2.5:3b", sourceImageId: null },
      { provider: "ollama", modelName: "qwen2.5:3b", sourceImageId: null },
    ]);
    const calls = standin.log.filter((entry) => entry.method === "POST");
    expect(
      calls.every((call) => call.route === "ollama" && call.path === "/v1/chat/completions" && call.authHeader === "authorization"),
    ).toBe(true);
    expectPlainUserCalls(calls, "qwen2.5:3b");
  });

  it("sends the key of the user's own server only to that server, in its Authorization header", async () => {
    const key = "sk-translation-e2e-0001";
    standin.keys.custom = key;
    standin.answerText = JSON.stringify(KOREAN);
    await libraryWithTags();
    await ok("set_api_key", { provider: "custom_translation", apiKey: key });
    await settings({
      app_language: "ko",
      enable_local_translation: "true",
      translation_provider: "custom",
      translation_custom_base_url: `${standin.base("custom")}/v1`,
      translation_custom_model: "Qwen/Qwen2.5-3B-Instruct",
    });
    await app.page.goto(app.server.url);
    await expect.poll(async () => (await statusRows()).filter((row) => row.status === "completed").length).toBe(20);
    const calls = standin.log.filter((entry) => entry.method === "POST");
    expect(calls.map(({ route, path, authHeader, keyMatches }) => ({ route, path, authHeader, keyMatches }))).toEqual([
      { route: "custom", path: "/v1/chat/completions", authHeader: "authorization", keyMatches: true },
      { route: "custom", path: "/v1/chat/completions", authHeader: "authorization", keyMatches: true },
    ]);
    expect(standin.log.filter((entry) => entry.route !== "custom" && entry.authHeader !== null)).toEqual([]);
    expectPlainUserCalls(calls, "Qwen/Qwen2.5-3B-Instruct");
  });
});

/** Holds every answer to a command (the requests `also` accepts) until `release`; `arrived` settles at the first request. */
async function holdAnswers(page: Page, command: string, also: (request: Request) => boolean = () => true) {
  let release!: () => void;
  const released = new Promise<void>((done) => (release = done));
  let arrive!: () => void;
  const arrived = new Promise<void>((done) => (arrive = done));
  await page.route(`**/invoke/${command}`, async (route) => {
    if (!also(route.request())) return route.continue();
    arrive();
    await released;
    await route.continue();
  });
  const answered = page.waitForResponse((response) => response.url().endsWith(`/invoke/${command}`) && also(response.request()));
  return { arrived, release, answered };
}

describe("the vault's tag cloud in Korean without a translation model", () => {
  it.each([
    ["the tags arrive before the language", "tags"],
    ["the language arrives before the tags", "language"],
  ])("shows the dictionary's translation whatever the order: %s", async (_, first) => {
    await libraryWithTags();
    await settings({ app_language: "ko" });
    const page = app.page;
    const tags = await holdAnswers(page, "get_tag_catalog");
    const language = await holdAnswers(
      page,
      "get_app_setting",
      (request) => (request.postDataJSON() as { key: string }).key === "app_language",
    );
    await page.goto(app.server.url);
    await Promise.all([tags.arrived, language.arrived]);
    const [before, after] = first === "tags" ? [tags, language] : [language, tags];
    before.release();
    await before.answered;
    if (first === "tags") await page.getByTestId("tag-cloud").locator('.tag-chip[data-tag="long hair"]').waitFor();
    after.release();
    await after.answered;
    await page.getByTestId("tag-cloud").getByText("긴 머리").waitFor();
  });
});
