// Automatic analysis of dropped images in Chromium against quillnook-devserver, with the
// model-servers stand-in routed as Gemini: what the page sends (the prepared picture, the
// prompt) and what it stores from the answer.
import { execFileSync } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { start, type ModelServersStandin } from "../standins/modelServers";
import { invokeCommand, useAppPage } from "../support/appPage";
import { dropFiles, toast, waitForDropTarget } from "../support/ui";

const KEYS = [
  "subject",
  "facial_features",
  "hair_style",
  "skin_makeup",
  "style_medium",
  "action_pose",
  "attire_details",
  "environment",
  "lighting_color",
  "render_style",
  "material_texture",
  "composition",
  "typeface_style",
  "color_palette",
  "layout_composition",
  "iconography",
  "architectural_style",
];

let folder: string;

/** A libvips picture in the test folder. */
function vips(name: string, ...args: string[]): string {
  const path = join(folder, name);
  execFileSync("vips", [args[0], path, ...args.slice(1)]);
  return path;
}

beforeAll(async () => {
  folder = await mkdtemp(join(tmpdir(), "qn-analysis-"));
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

/** Width and height from a JPEG's start-of-frame marker. */
function jpegSize(bytes: Buffer): { width: number; height: number } {
  let offset = 2;
  while (offset < bytes.length) {
    const marker = bytes[offset + 1];
    const length = bytes.readUInt16BE(offset + 2);
    if (marker >= 0xc0 && marker <= 0xc3) return { height: bytes.readUInt16BE(offset + 5), width: bytes.readUInt16BE(offset + 7) };
    offset += 2 + length;
  }
  throw new Error("no frame marker");
}

const answer = (tags: Record<string, string[]>, subjectType: string | null = "PHOTO_PERSON") =>
  JSON.stringify({ subject_type: subjectType, tags: { ...Object.fromEntries(KEYS.map((key) => [key, []])), ...tags } });

describe.skipIf(!process.env.QN_DEVSERVER)("automatic analysis in Chromium against quillnook-devserver", () => {
  const app = useAppPage({ onboarded: true, pageMode: "test-endpoints" });
  let standin: ModelServersStandin;

  beforeEach(async () => {
    standin = await start();
    standin.keys = { gemini: "test-gemini-key-0001" };
  });
  afterEach(() => standin.stop());

  const data = async <T>(command: string, args: object = {}) => (await invokeCommand(app.server, command, args)).data as T;

  async function openVault(settings: Record<string, string>) {
    for (const [key, value] of Object.entries(settings)) await invokeCommand(app.server, "set_app_setting", { key, value });
    const query = new URLSearchParams({
      "endpoint.gemini": standin.base("gemini"),
      "endpoint.modelRecommendations": standin.base("recommendations"),
    });
    await app.page.goto(`${app.server.url}/?${query}`);
    await app.page.getByRole("button", { name: "Add Images" }).waitFor();
    await waitForDropTarget(app.page, app.server, join(folder, "ready.probe"));
  }

  const importedImages = async <T>() =>
    (await data<(T & { isDemo: boolean })[]>("list_all_source_images")).filter((image) => !image.isDemo);

  const geminiCalls = () => standin.log.filter((entry) => entry.route === "gemini" && entry.method === "POST");

  it("stores chunks, subject type, usage and cloud translations of a dropped picture sent at 768 px", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openVault({ app_language: "ko", gemini_rate_tier: "paid" });
    standin.answerText = answer({ subject: ["1woman", "long dress|긴 드레스"], hair_style: ["none", "N/A"] });
    await dropFiles(app.server, [vips("large.jpg", "black", "4000", "3000")]);
    await toast(app.page, "Decompose complete").waitFor({ timeout: 30_000 });

    const [image] = await importedImages<{ id: string; subjectType: string; subjectTypeSource: string }>();
    expect(image).toMatchObject({ subjectType: "PHOTO_PERSON", subjectTypeSource: "model" });
    const chunks = await data<{ category: string; textEn: string }[]>("list_prompt_chunks", { sourceImageId: image.id });
    expect(chunks.map(({ category, textEn }) => ({ category, textEn }))).toEqual([{ category: "SUBJECT", textEn: "1woman, long dress" }]);
    const usage = await data<{ feature: string; sourceImageId: string; provider: string }>("get_latest_token_usage_for_image", {
      sourceImageId: image.id,
    });
    expect(usage).toMatchObject({ feature: "decompose", sourceImageId: image.id, provider: "gemini" });
    const translations = await data<unknown>("get_cached_tag_translations", { tags: ["long dress"], language: "ko" });
    expect(JSON.stringify(translations)).toContain("긴 드레스");
    expect(JSON.stringify(translations)).toContain("cloud");

    const body = geminiCalls()[0].body as { contents: { parts: { inlineData?: { mimeType: string; data: string } }[] }[] };
    const picture = body.contents[0].parts.find((part) => part.inlineData)!.inlineData!;
    expect(picture.mimeType).toBe("image/jpeg");
    expect(jpegSize(Buffer.from(picture.data, "base64"))).toEqual({ width: 768, height: 576 });
    expect(app.pageErrors).toEqual([]);
  });

  it("shows a wrong key's text when every model answers 401", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "wrong-key-0001" });
    await openVault({ app_language: "ko", gemini_rate_tier: "paid" });
    for (let i = 0; i < 10; i += 1)
      standin.fail("gemini generate", { status: 401, body: { error: { code: 401, message: "API key not valid." } } });
    await dropFiles(app.server, [vips("small.png", "black", "64", "48")]);
    await toast(app.page, "Invalid API Key or unauthorized access.").waitFor({ timeout: 30_000 });
    const [image] = await importedImages<{ id: string }>();
    expect(await data<unknown[]>("list_prompt_chunks", { sourceImageId: image.id })).toEqual([]);
  });

  it("opens the setup dialog for each import while the custom provider has no address", async () => {
    await openVault({ vision_provider: "custom" });
    for (const name of ["one.png", "two.png"]) {
      await dropFiles(app.server, [vips(name, "black", "32", "32")]);
      const dialog = app.page.getByRole("dialog", { name: "AI setup required" });
      await dialog.waitFor({ timeout: 15_000 });
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    expect(geminiCalls()).toEqual([]);
  });
});
