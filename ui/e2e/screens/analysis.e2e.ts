// Automatic analysis of dropped images in Chromium against quillnook-devserver, with the
// model-servers stand-in routed as Gemini: what the page sends (the prepared picture, the
// prompt) and what it stores from the answer.
import { execFileSync } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { MAX_ANSWER_BODY_BYTES } from "../../src/analysis/providers/modelHandles";
import { en } from "../../src/i18n/tables/en";
import { ANALYSIS_CATEGORY_KEYS } from "../../src/library/categories";
import { floodSlackBytes, start, type ModelServersStandin } from "../standins/modelServers";
import { invokeCommand, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { useIpcClientPage } from "../support/ipcClientPage";
import { dropFiles, inspector, quiet, toast, waitForDropTarget } from "../support/ui";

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

/** A libvips picture of the given size and bands with one filled rectangle [ink, left, top, width, height]. */
function drawn(name: string, width: number, height: number, bands: number, rect: [string, number, number, number, number] | null): string {
  const canvas = join(folder, `${name}.v`);
  execFileSync("vips", ["black", canvas, String(width), String(height), "--bands", String(bands)]);
  if (rect) execFileSync("vips", ["draw_rect", canvas, rect[0], ...rect.slice(1).map(String), "--fill"]);
  const path = join(folder, name);
  execFileSync("vips", ["copy", canvas, path]);
  return path;
}

/**
 * A busy 1200 x 900 picture whose data is damaged: a PNG whose first IDAT chunk fails its
 * checksum, a JPEG cut short, or a JPEG missing a twentieth of its data mid-file (libjpeg:
 * "Corrupt JPEG data: premature end of data segment").
 */
async function damaged(name: string, damage: "checksum" | "cut" | "mid-file"): Promise<string> {
  const noise = join(folder, `${name}.v`);
  execFileSync("vips", ["gaussnoise", noise, "1200", "900", "--mean", "128", "--sigma", "60"]);
  const whole = join(folder, `whole-${name}`);
  execFileSync("vips", ["copy", noise, whole]);
  const bytes = await readFile(whole);
  let out: Buffer;
  if (damage === "checksum") {
    const idat = bytes.indexOf("IDAT", 8) - 4;
    out = Buffer.from(bytes);
    out[idat + 8 + bytes.readUInt32BE(idat)] ^= 0xff;
  } else if (damage === "cut") {
    out = bytes.subarray(0, bytes.length / 2);
  } else {
    const scan = bytes.indexOf(Buffer.from([0xff, 0xda]));
    const middle = Math.floor((scan + bytes.length) / 2);
    out = Buffer.concat([bytes.subarray(0, middle), bytes.subarray(middle + Math.floor((bytes.length - scan) / 20))]);
  }
  const path = join(folder, name);
  await writeFile(path, out);
  return path;
}

/** The JPEG with an EXIF block that says "rotate 90° clockwise to display" (orientation 6). */
async function withOrientation6(path: string): Promise<string> {
  const jpeg = await readFile(path);
  const tiff = Buffer.from([0x4d, 0x4d, 0, 0x2a, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0]);
  const payload = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const segment = Buffer.concat([Buffer.from([0xff, 0xe1, 0, payload.length + 2]), payload]);
  const rotated = path.replace(/\.jpg$/, "-exif6.jpg");
  await writeFile(rotated, Buffer.concat([jpeg.subarray(0, 2), segment, jpeg.subarray(2)]));
  return rotated;
}

/** The colour of one pixel of a JPEG, through libvips. */
async function pixel(jpeg: Buffer, x: number, y: number): Promise<number[]> {
  const path = join(folder, `sent-${x}-${y}-${jpeg.length}.jpg`);
  await writeFile(path, jpeg);
  return execFileSync("vips", ["getpoint", path, String(x), String(y)], { encoding: "utf8" })
    .trim()
    .split(/\s+/)
    .map(Number);
}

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
  JSON.stringify({ subject_type: subjectType, tags: { ...Object.fromEntries(ANALYSIS_CATEGORY_KEYS.map((key) => [key, []])), ...tags } });

describe("automatic analysis in Chromium against quillnook-devserver", () => {
  const app = useAppPage({ onboarded: true, pageMode: "test-endpoints" });
  let standin: ModelServersStandin;

  beforeEach(async () => {
    standin = await start();
    standin.keys = { gemini: "test-gemini-key-0001" };
  });
  afterEach(() => standin.stop());

  const data = async <T>(command: string, args: object = {}) => (await invokeCommand(app.server, command, args)).data as T;

  async function openVault(settings: Record<string, string>, extraQuery: Record<string, string> = {}) {
    for (const [key, value] of Object.entries(settings)) await invokeCommand(app.server, "set_app_setting", { key, value });
    const query = new URLSearchParams({
      "endpoint.gemini": standin.base("gemini"),
      "endpoint.modelRecommendations": standin.base("recommendations"),
      ...extraQuery,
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
    await toast(app.page, "Decompose complete").waitFor();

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

  const sentPicture = (call: number) => {
    const body = geminiCalls()[call].body as { contents: { parts: { inlineData?: { mimeType: string; data: string } }[] }[] };
    const picture = body.contents[0].parts.find((part) => part.inlineData)!.inlineData!;
    return { mimeType: picture.mimeType, bytes: Buffer.from(picture.data, "base64") };
  };

  it("prepares pictures: a transparent border cut, EXIF orientation applied, a fully transparent picture on white, in the page or, past its size, in the back end", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openVault({ app_language: "en", gemini_rate_tier: "paid" });
    standin.answerText = answer({});
    const cases = [
      {
        path: drawn("border.png", 2000, 2000, 4, ["255 0 0 255", 500, 600, 400, 400]),
        size: { width: 448, height: 448 },
        at: [100, 100],
        colour: "red",
      },
      {
        path: await withOrientation6(drawn("turned.jpg", 300, 200, 3, ["255 0 0", 0, 0, 50, 50])),
        size: { width: 200, height: 300 },
        at: [175, 25],
        colour: "red",
      },
      { path: drawn("clear.png", 100, 80, 4, null), size: { width: 100, height: 80 }, at: [50, 40], colour: "white" },
      // Past the pixels the page decodes: the back end cuts, turns and fits them alike.
      {
        path: drawn("giant-border.png", 8200, 4100, 4, ["255 0 0 255", 2000, 1000, 2400, 1200]),
        size: { width: 768, height: 392 },
        at: [100, 100],
        colour: "red",
      },
      {
        path: await withOrientation6(drawn("giant-turned.jpg", 8200, 4100, 3, ["255 0 0", 0, 0, 1000, 1000])),
        size: { width: 384, height: 768 },
        at: [350, 30],
        colour: "red",
      },
    ];
    for (const [index, fixture] of cases.entries()) {
      await dropFiles(app.server, [fixture.path]);
      await expect.poll(() => geminiCalls().length).toBe(index + 1);
      const sent = sentPicture(index);
      expect(sent.mimeType).toBe("image/jpeg");
      expect(jpegSize(sent.bytes)).toEqual(fixture.size);
      const [r, g, b] = await pixel(sent.bytes, fixture.at[0], fixture.at[1]);
      if (fixture.colour === "red") expect([fixture.path, r > 200, g < 60, b < 60]).toEqual([fixture.path, true, true, true]);
      else expect([fixture.path, r, g, b].every((value) => typeof value === "string" || value > 245)).toBe(true);
    }
  });

  it("sends no picture whose data is damaged, whatever Chromium's decoder makes of it, and its card says so", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openVault({ app_language: "en", gemini_rate_tier: "paid" });
    standin.answerText = answer({ subject: ["grey smear"] });
    for (const [name, damage] of [
      ["bad-checksum.png", "checksum"],
      ["cut-short.jpg", "cut"],
      ["corrupt-mid-file.jpg", "mid-file"],
    ] as const) {
      await dropFiles(app.server, [await damaged(name, damage)]);
      await toast(app.page, `Could not analyse ${name}: its file could not be read as a picture.`).waitFor();
    }
    expect(geminiCalls()).toEqual([]);
    await expect.poll(() => app.page.locator('.source-card [data-damaged="true"]').count()).toBe(3);
    await app.page.screenshot({ path: artifactPath("analysis-damaged-pictures.png") });
  });

  it("in the inspector: an append adding nothing, a deepen adding two tags, a cancel leaving nothing", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openVault({ app_language: "en", gemini_rate_tier: "paid" });
    const writes: string[] = [];
    app.page.on("request", (request) => {
      const command = /\/invoke\/(\w+)$/.exec(request.url())?.[1];
      if (command && /prompt_chunk/.test(command) && !command.startsWith("list")) writes.push(command);
    });
    standin.answerText = answer({ subject: ["1woman"], hair_style: ["long hair"] });
    await dropFiles(app.server, [vips("person.png", "black", "64", "64")]);
    await toast(app.page, "Decompose complete").waitFor();
    const [image] = await importedImages<{ id: string }>();
    const chunkTexts = async () =>
      (await data<{ textEn: string }[]>("list_prompt_chunks", { sourceImageId: image.id })).map((chunk) => chunk.textEn);
    expect(await chunkTexts()).toEqual(["1woman", "long hair"]);
    writes.length = 0;

    const modal = await inspector(app.page).open(image.id);
    await modal.getByRole("button", { name: "Re-decompose with Vision LLM" }).click();
    await app.page.getByRole("button", { name: /Add to existing results/ }).click();
    await toast(app.page, "No new tags to add — your existing results are unchanged.").waitFor();
    expect(writes).toEqual([]);

    standin.answerText = JSON.stringify({ tags: ["side part", "wispy bangs"] });
    await modal.getByRole("button", { name: "+ Deepen" }).nth(1).click();
    await toast(app.page, "Added 2 tags to Hair Style").waitFor();
    expect(await chunkTexts()).toEqual(["1woman", "long hair, side part, wispy bangs"]);

    const toasts = app.page.locator("[data-toast-viewport] [role=alert]");
    while ((await toasts.count()) > 0) await toasts.first().click();
    const before = geminiCalls().length;
    standin.fail("gemini generate", { hang: true });
    await modal.getByRole("button", { name: "Re-decompose with Vision LLM" }).click();
    await app.page.getByRole("button", { name: /Overwrite/ }).click();
    await expect.poll(() => geminiCalls().length).toBe(before + 1);
    await modal.getByRole("button", { name: "Cancel", exact: true }).click();
    await modal.getByRole("button", { name: "Re-decompose with Vision LLM" }).waitFor();
    await quiet(app.page);
    expect(await toasts.allTextContents()).toEqual([]);
    expect(await chunkTexts()).toEqual(["1woman", "long hair, side part, wispy bangs"]);
    expect(writes).toEqual(["update_prompt_chunk"]);
  });

  it("in the inspector: a tag too long to keep is left out with a note, and a chunk edit the store refuses stays open with its reason", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openVault({ app_language: "en", gemini_rate_tier: "paid" });
    const over = "x".repeat(201);
    standin.answerText = answer({ subject: ["1woman", over] });
    await dropFiles(app.server, [vips("wordy.png", "black", "64", "64")]);
    await toast(app.page, "Analysis of wordy.png: 1 tag was too long to keep and was left out.").waitFor();
    await toast(app.page, "Decompose complete").waitFor();
    const [image] = await importedImages<{ id: string }>();
    const chunkTexts = async () =>
      (await data<{ textEn: string }[]>("list_prompt_chunks", { sourceImageId: image.id })).map((chunk) => chunk.textEn);
    expect(await chunkTexts()).toEqual(["1woman"]);

    const modal = await inspector(app.page).open(image.id);
    await modal.getByRole("button", { name: "Edit Subject text" }).click();
    const field = modal.getByRole("textbox", { name: "Subject text" });
    await field.fill(`1woman, ${over}`);
    await field.press("Tab");
    const refusal = modal.getByRole("alert").filter({ hasText: `the tag "${"x".repeat(24)}…" is longer than 200 characters` });
    await refusal.waitFor();
    expect(await refusal.textContent()).toMatch(
      /^Couldn't save this text \(.*\)\. Edit it and try again, or press Esc to keep the saved text\.$/,
    );
    expect(await field.inputValue()).toBe(`1woman, ${over}`);
    expect(await chunkTexts()).toEqual(["1woman"]);
    await app.page.screenshot({ path: artifactPath("analysis-chunk-edit-refused.png") });

    await field.press("Escape");
    await field.waitFor({ state: "detached" });
    await modal.getByRole("button", { name: "Edit Subject text" }).waitFor();
    expect(await refusal.count()).toBe(0);
    expect(await chunkTexts()).toEqual(["1woman"]);
    expect(app.pageErrors).toEqual([]);
  });

  it("stops reading an answer that never ends: the connection closes, the analysis fails with its reason and stores nothing", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openVault({ app_language: "en", gemini_rate_tier: "paid" });
    standin.fail("gemini generate", ...Array.from({ length: 10 }, () => ({ flood: true as const })));
    await dropFiles(app.server, [vips("flooded.png", "black", "64", "64")]);
    await toast(app.page, en.visionErrors.cutOffAnswer).waitFor();
    expect(standin.floods.length).toBeGreaterThan(0);
    // The stand-in would write for ever: each flood ends because the page closed it, having
    // read no further than the bound. Chromium's network process and renderer read ahead of a
    // page that is slow to take the chunks (seen past 16 MiB on a loaded machine), so they get a
    // wide allowance; how far the reader itself goes is held exactly in the unit tests.
    await Promise.all(standin.floods.map((flood) => flood.closed));
    for (const flood of standin.floods) expect(flood.written).toBeLessThan(MAX_ANSWER_BODY_BYTES + floodSlackBytes(64 * 1024 * 1024));
    const [image] = await importedImages<{ id: string }>();
    expect(await data<unknown[]>("list_prompt_chunks", { sourceImageId: image.id })).toEqual([]);
  });

  it("fails a re-decompose whose models never answer with the timeout text in a toast and the inspector, keeping the chunks", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openVault({ app_language: "en", gemini_rate_tier: "paid" }, { "timing.modelAttemptTimeoutMs": "2000" });
    standin.answerText = answer({ subject: ["1woman"], hair_style: ["long hair"] });
    await dropFiles(app.server, [vips("slow.png", "black", "64", "64")]);
    await toast(app.page, "Decompose complete").waitFor();
    const [image] = await importedImages<{ id: string }>();
    const chunkTexts = async () =>
      (await data<{ textEn: string }[]>("list_prompt_chunks", { sourceImageId: image.id })).map((chunk) => chunk.textEn);
    expect(await chunkTexts()).toEqual(["1woman", "long hair"]);
    const toasts = app.page.locator("[data-toast-viewport] [role=alert]");
    while ((await toasts.count()) > 0) await toasts.first().click();

    const before = geminiCalls().length;
    standin.fail("gemini generate", { hang: true }, { hang: true }, { hang: true }, { hang: true });
    const modal = await inspector(app.page).open(image.id);
    await modal.getByRole("button", { name: "Re-decompose with Vision LLM" }).click();
    await app.page.getByRole("button", { name: /Overwrite/ }).click();
    await toast(app.page, "The model took too long to answer.").waitFor();
    await modal.getByRole("alert").filter({ hasText: "The model took too long to answer." }).waitFor();
    // Each model of the chain was given its one attempt, none retried, and nothing was stored.
    const tried = geminiCalls()
      .slice(before)
      .map((entry) => entry.path);
    expect(tried.length).toBeGreaterThan(0);
    expect(new Set(tried).size).toBe(tried.length);
    expect(await chunkTexts()).toEqual(["1woman", "long hair"]);
    await app.page.screenshot({ path: artifactPath("analysis-timeout.png") });
  });

  it("marks only the card of the image under analysis", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openVault({ app_language: "en", gemini_rate_tier: "paid" });
    standin.answerText = answer({ subject: ["1woman"] });
    await dropFiles(app.server, [vips("analysed.png", "black", "64", "64")]);
    await toast(app.page, "Decompose complete").waitFor();
    standin.fail("gemini generate", { hang: true });
    await dropFiles(app.server, [vips("running.png", "black", "48", "64")]);
    await expect.poll(() => geminiCalls().length).toBe(2);
    const byName = new Map((await importedImages<{ id: string; originalName: string }>()).map((image) => [image.originalName, image.id]));
    const badge = (name: string) =>
      app.page.locator(`.source-card[data-image-id="${byName.get(name)}"] [role=status][title="Analyzing in the background"]`);
    await badge("running.png").waitFor();
    expect(await badge("analysed.png").count()).toBe(0);
    await app.page.screenshot({ path: artifactPath("analysis-card-badge.png") });
  });

  it("shows a wrong key's text when every model answers 401", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "wrong-key-0001" });
    await openVault({ app_language: "ko", gemini_rate_tier: "paid" });
    for (let i = 0; i < 10; i += 1)
      standin.fail("gemini generate", { status: 401, body: { error: { code: 401, message: "API key not valid." } } });
    await dropFiles(app.server, [vips("small.png", "black", "64", "48")]);
    await toast(app.page, "Invalid API Key or unauthorized access.").waitFor();
    const [image] = await importedImages<{ id: string }>();
    expect(await data<unknown[]>("list_prompt_chunks", { sourceImageId: image.id })).toEqual([]);
  });

  it("opens the setup dialog for each import while the custom provider has no address", async () => {
    await openVault({ vision_provider: "custom" });
    for (const name of ["one.png", "two.png"]) {
      await dropFiles(app.server, [vips(name, "black", "32", "32")]);
      const dialog = app.page.getByRole("dialog", { name: "AI setup required" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
    }
    expect(geminiCalls()).toEqual([]);
  });
});

describe("the transparency scan in Chromium: through WebGL, the box of the 2D canvas", () => {
  const prep = useIpcClientPage("vision-prep");

  /** A transparent PNG of the given size with the given pixels [ink, x, y] set. */
  function dotted(name: string, width: number, height: number, dots: [string, number, number][]): string {
    const canvas = join(folder, `${name}.v`);
    execFileSync("vips", ["black", canvas, String(width), String(height), "--bands", "4"]);
    for (const [ink, x, y] of dots) execFileSync("vips", ["draw_rect", canvas, ink, String(x), String(y), "1", "1", "--fill"]);
    const path = join(prep.server.dataDir, "images", "fixtures", name);
    execFileSync("vips", ["copy", canvas, path]);
    return path;
  }

  /** `dotted`, as a 16-bit PNG: inks are 16-bit. */
  function dotted16(name: string, width: number, height: number, dots: [string, number, number][]): string {
    const canvas = join(folder, `${name}.v`);
    execFileSync("vips", ["black", join(folder, `${name}-8.v`), String(width), String(height), "--bands", "4"]);
    execFileSync("vips", ["cast", join(folder, `${name}-8.v`), join(folder, `${name}-16.v`), "ushort"]);
    execFileSync("vips", ["copy", join(folder, `${name}-16.v`), canvas, "--interpretation", "rgb16"]);
    for (const [ink, x, y] of dots) execFileSync("vips", ["draw_rect", canvas, ink, String(x), String(y), "1", "1", "--fill"]);
    const path = join(prep.server.dataDir, "images", "fixtures", name);
    execFileSync("vips", ["pngsave", canvas, path, "--bitdepth", "16"]);
    return path;
  }

  it("reads tiles through WebGL and finds the same exact box as the 2D canvas's reads", async () => {
    execFileSync("mkdir", ["-p", join(prep.server.dataDir, "images", "fixtures")]);
    expect(await prep.page.evaluate(() => window.visionPrep!.scanReaders())).toEqual({ page: true, worker: true });
    const border = join(prep.server.dataDir, "images", "fixtures", "border.png");
    execFileSync("cp", [drawn("border.png", 2000, 2000, 4, ["255 0 0 255", 500, 600, 400, 400]), border]);
    const cases = [
      { path: border, box: { x: 476, y: 576, width: 448, height: 448 } },
      { path: dotted("clear.png", 1500, 1200, []), box: null },
      // A single pixel near each edge, over several tiles, one of them all but transparent (alpha 1).
      {
        path: dotted("edges.png", 3000, 2500, [
          ["255 0 0 255", 40, 1000],
          ["0 255 0 1", 2950, 1800],
          ["0 0 255 128", 1500, 30],
          ["10 20 30 255", 700, 2470],
        ]),
        box: { x: 16, y: 6, width: 2959, height: 2489 },
      },
      // Content in one row only: nothing to cut.
      {
        path: dotted("line.png", 1200, 900, [
          ["255 255 255 255", 3, 450],
          ["255 255 255 255", 1100, 450],
        ]),
        box: null,
      },
    ];
    for (const { path, box } of cases) {
      const [webgl, canvas2d, file] = await prep.page.evaluate(async (file) => {
        await window.visionPrep!.load(file);
        await window.visionPrep!.decode();
        return [window.visionPrep!.scan(), window.visionPrep!.scan2d(), await window.visionPrep!.scanFile()];
      }, path);
      expect([path, webgl, canvas2d, file]).toEqual([path, box, box, box]);
    }
  });

  it("reads the same box from the PNG file as a stream, 16-bit and palette files included; a cut file is left to the drawn scan", async () => {
    const fixtures = join(prep.server.dataDir, "images", "fixtures");
    execFileSync("mkdir", ["-p", fixtures]);
    const palette = join(folder, "palette.v");
    execFileSync("vips", ["black", palette, "900", "700", "--bands", "4"]);
    execFileSync("vips", ["draw_rect", palette, "255 0 0 255", "50", "600", "100", "40", "--fill"]);
    execFileSync("vips", ["draw_rect", palette, "0 255 0 128", "800", "30", "10", "10", "--fill"]);
    execFileSync("vips", ["pngsave", palette, join(fixtures, "palette.png"), "--palette"]);
    const border = await readFile(drawn("cut-source.png", 2000, 2000, 4, ["255 0 0 255", 500, 600, 400, 400]));
    await writeFile(join(fixtures, "cut.png"), border.subarray(0, Math.floor(border.length * 0.6)));
    // Each: the drawn scan's box where known, and whether the file's read gives that box too.
    const cases: { path: string; box?: unknown; fromFile: "same" | "none" }[] = [
      // 16-bit alpha: 257 is drawn as 1, 200 as 0.
      {
        path: dotted16("deep.png", 3000, 2500, [
          ["65535 0 0 65535", 40, 1000],
          ["0 65535 0 257", 2950, 1800],
          ["0 0 65535 200", 1500, 30],
          ["0 0 65535 65535", 700, 2470],
        ]),
        box: { x: 16, y: 976, width: 2959, height: 1519 },
        fromFile: "same",
      },
      // libvips's quantiser leaves opaque pixels across the clear part: whatever the box, the same.
      { path: join(fixtures, "palette.png"), fromFile: "same" },
      { path: join(fixtures, "cut.png"), fromFile: "none" },
    ];
    for (const { path, box, fromFile } of cases) {
      const [drawnScan, file] = await prep.page.evaluate(async (file) => {
        await window.visionPrep!.load(file);
        const decoded = await window.visionPrep!.decode().then(
          () => true,
          () => false,
        );
        return [decoded ? window.visionPrep!.scan() : "undecodable", await window.visionPrep!.scanFile()];
      }, path);
      expect([path, drawnScan, file]).toEqual([path, box === undefined ? drawnScan : box, fromFile === "same" ? drawnScan : undefined]);
    }
  });
});

describe("picture preparation in Chromium: the worker sends the page's bytes", () => {
  const prep = useIpcClientPage("vision-prep");

  it("gives the same bytes in the worker as in the page for each kind of picture", async () => {
    const fixtures = join(prep.server.dataDir, "images", "fixtures");
    execFileSync("mkdir", ["-p", fixtures]);
    const noise = join(folder, "noise.v");
    execFileSync("vips", ["gaussnoise", noise, "4000", "3000", "--mean", "128", "--sigma", "40"]);
    execFileSync("vips", ["colourspace", noise, join(fixtures, "photo.jpg"), "srgb"]);
    const paths = [
      join(fixtures, "photo.jpg"),
      drawn("border.png", 2000, 2000, 4, ["255 0 0 255", 500, 600, 400, 400]),
      await withOrientation6(drawn("turned.jpg", 300, 200, 3, ["255 0 0", 0, 0, 50, 50])),
      drawn("clear.png", 100, 80, 4, null),
    ];
    for (const path of paths.slice(1)) execFileSync("cp", [path, fixtures]);
    for (const path of paths) {
      const inData = join(fixtures, path.split("/").pop()!);
      const [page, worker] = await prep.page.evaluate(
        (file) => Promise.all([window.visionPrep!.run(file, 768, "page"), window.visionPrep!.run(file, 768, "worker")]),
        inData,
      );
      expect([inData, worker.mediaType, worker.base64 === page.base64]).toEqual([inData, "image/jpeg", true]);
    }
  });
});
