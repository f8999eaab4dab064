// The AI settings' providers and analysis pages in Chromium against quillnook-devserver, with the
// model-servers stand-in as the cloud providers, the custom server and the local model server.
import type { Locator } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closedPort, pullStream, start, type ModelServersStandin } from "../standins/modelServers";
import { invokeCommand, readSetting, useAppPage } from "../support/appPage";
import { artifactPath } from "../support/artifacts";
import { sidebar, toast } from "../support/ui";

const app = useAppPage({ onboarded: true, pageMode: "test-endpoints" });
let standin: ModelServersStandin;
/** Every command the page called, by name, in order. */
let commandsCalled: string[];

beforeEach(async () => {
  standin = await start();
  commandsCalled = [];
  app.page.on("request", (request) => {
    const match = /\/invoke\/([^/?]+)$/.exec(new URL(request.url()).pathname);
    if (match) commandsCalled.push(decodeURIComponent(match[1]!));
  });
});
afterEach(() => standin.stop());

async function settings(values: Record<string, string>) {
  for (const [key, value] of Object.entries(values)) await invokeCommand(app.server, "set_app_setting", { key, value });
}

/** Opens the app with the cloud providers pointed at the stand-in, then the given AI sub-tab. */
async function openAiSettings(tab: "Vision Providers" | "Analysis Behavior" = "Vision Providers") {
  const query = new URLSearchParams({
    "endpoint.gemini": standin.base("gemini"),
    "endpoint.openai": standin.base("openai"),
    "endpoint.anthropic": standin.base("anthropic"),
    "endpoint.modelRecommendations": standin.base("recommendations"),
  });
  await app.page.goto(`${app.server.url}/?${query}`);
  await sidebar(app.page).open("Settings");
  await app.page.locator(".settings-nav").getByRole("button", { name: tab, exact: true }).click();
  await app.page.getByRole("heading", { level: 1, name: tab }).waitFor();
}

const page = () => app.page;
const select = (name: string) => page().getByRole("button", { name, exact: true });
async function choose(selectName: string, option: string) {
  await select(selectName).click();
  await page().getByRole("option", { name: option, exact: true }).click();
}
const optionLabels = () => page().getByRole("option").allTextContents();
const settingOf = (key: string) => () => readSetting(app.server, key);
const openerCalls = async () =>
  ((await (await fetch(`${app.server.url}/test/log`)).json()) as { plugin: string; command: string; args?: unknown }[]).filter(
    (entry) => entry.plugin === "opener",
  );

async function leave(field: Locator, text: string) {
  await field.fill(text);
  await field.blur();
}

describe("the providers page", () => {
  it("lists the five providers, shows Gemini when unset, and writes a choice", async () => {
    await openAiSettings();
    await expect.poll(() => select("Vision Provider").textContent()).toBe("Google Gemini (Recommended)");
    await page().getByText("Get a free API key from Google AI Studio ↗").waitFor();
    await page().screenshot({ path: artifactPath("ai-settings-gemini.png"), fullPage: true });
    await select("Vision Provider").click();
    expect(await optionLabels()).toEqual([
      "OpenAI",
      "Anthropic",
      "Google Gemini (Recommended)",
      "Ollama (local)",
      "Custom (OpenAI-compatible)",
    ]);
    await page().getByRole("option", { name: "Anthropic" }).click();
    await expect.poll(settingOf("vision_provider")).toBe("anthropic");
    await page().getByText("Get an API key from Anthropic ↗").waitFor();
    expect(app.pageErrors).toEqual([]);
  });

  it("stores a key trimmed without the Always Allow notice on Linux, never shows it, and skips a blank one", async () => {
    await openAiSettings();
    const keyInput = page().getByPlaceholder("Paste your API key");
    await keyInput.fill("  sk-test-1234567890abcd  ");
    await page().getByRole("button", { name: "Save", exact: true }).click();
    // The Secret Service saves without a prompt of its own, so no notice announces one.
    const notice = page().getByRole("dialog", { name: "Secure Local Storage (OS Keychain)" });
    const mask = page().getByRole("textbox", { name: "Saved" });
    await expect.poll(() => mask.inputValue()).toBe("•".repeat(16));
    expect(await notice.count()).toBe(0);
    expect((await invokeCommand(app.server, "get_api_key", { provider: "gemini" })).data).toBe("sk-test-1234567890abcd");
    await page().getByText("Saved", { exact: true }).first().waitFor();
    expect(await page().content()).not.toContain("1234567890abcd");

    // A later save goes straight to the keychain; a blank one sends nothing.
    await page().getByRole("button", { name: "Change" }).click();
    await keyInput.fill("   ");
    await page().getByRole("button", { name: "Save", exact: true }).click();
    expect(commandsCalled.filter((name) => name === "set_api_key")).toHaveLength(1);
    await keyInput.fill("sk-test-second-key-0002");
    await page().getByRole("button", { name: "Save", exact: true }).click();
    await mask.waitFor();
    expect(await notice.count()).toBe(0);
    expect((await invokeCommand(app.server, "get_api_key", { provider: "gemini" })).data).toBe("sk-test-second-key-0002");
    expect(await page().content()).not.toContain("second-key");
  });

  it("pins Latest Flash, returns to Auto, opens a saved other id manually, and opens AI Studio in the browser", async () => {
    await openAiSettings();
    await choose("Model", "gemini-3.8-flash (Latest Flash)");
    await expect.poll(settingOf("gemini_model")).toBe("gemini-3.8-flash");
    await page().getByText("gemini-3.8-flash", { exact: true }).waitFor();
    await choose("Model", "Auto (Recommended)");
    await expect.poll(settingOf("gemini_model")).toBe("auto");

    await page().getByRole("button", { name: "Get a free API key from Google AI Studio ↗" }).click();
    await expect.poll(async () => (await openerCalls()).map((entry) => entry.command)).toEqual(["open_url"]);

    await settings({ gemini_model: "gemini-x-test" });
    await openAiSettings();
    await expect.poll(() => select("Model").textContent()).toBe("Enter manually");
    expect(await page().getByRole("textbox", { name: "Model id" }).inputValue()).toBe("gemini-x-test");
  });

  it("checks the custom server's address on leaving it, notes plain http, and tests against the stand-in", async () => {
    await settings({ vision_provider: "custom" });
    await openAiSettings();
    const base = page().getByRole("textbox", { name: "Base URL" });
    const port = new URL(standin.url).port;
    await leave(base, `127.0.0.1:${port}/v1`);
    await page().getByText("Start the address with http:// or https://.").waitFor();
    expect(await readSetting(app.server, "custom_base_url")).toBeNull();

    await leave(base, `${standin.base("custom")}/v1/`);
    await expect.poll(settingOf("custom_base_url")).toBe(`${standin.base("custom")}/v1`);
    expect(await base.inputValue()).toBe(`${standin.base("custom")}/v1`);

    const plainHttp = page().getByText(/This address uses plain http:\/\//);
    expect(await plainHttp.count()).toBe(0);
    await base.fill("http://lan-box.invalid:8000/v1");
    await plainHttp.waitFor();
    await base.fill(`${standin.base("custom")}/v1`);
    await plainHttp.waitFor({ state: "detached" });

    await leave(page().getByRole("textbox", { name: "Model name" }), "qwen-vl-missing");
    await expect.poll(settingOf("custom_model")).toBe("qwen-vl-missing");
    await page().getByRole("button", { name: "Test connection" }).click();
    await page().getByText("Connected, but the server doesn't list the model qwen-vl-missing. Check the model name.").waitFor();
    await page().screenshot({ path: artifactPath("ai-settings-custom.png"), fullPage: true });
    expect(standin.log.some((entry) => entry.path.includes("lan-box"))).toBe(false);
    expect(app.pageErrors).toEqual([]);
  });

  it("asks for a valid address before testing a custom server with none saved, sending nothing", async () => {
    await settings({ vision_provider: "custom" });
    await openAiSettings();
    await page().getByRole("button", { name: "Test connection" }).click();
    await page().getByText("Enter a valid Base URL first.").waitFor();
    expect(standin.log.filter((entry) => entry.route === "custom")).toEqual([]);
  });

  it("clears a saved key after the confirmation, and offers nothing to clear for the local server", async () => {
    await invokeCommand(app.server, "set_api_key", { provider: "gemini", apiKey: "test-gemini-key-0001" });
    await openAiSettings();
    await page().getByRole("button", { name: "Clear key" }).click();
    const dialog = page().getByRole("dialog", { name: "Delete the Google Gemini API key?" });
    await dialog.waitFor();
    await page().screenshot({ path: artifactPath("ai-settings-clear-key.png") });
    await dialog.getByRole("button", { name: "Delete" }).click();
    await toast(page(), "Saved API key cleared.").waitFor();
    expect((await invokeCommand(app.server, "has_api_key", { provider: "gemini" })).data).toBe(false);
    expect(await page().getByRole("button", { name: "Clear key" }).isDisabled()).toBe(true);

    await choose("Vision Provider", "Ollama (local)");
    await expect.poll(settingOf("vision_provider")).toBe("ollama");
    expect(await page().getByRole("button", { name: "Clear key" }).isDisabled()).toBe(true);
  });
});

describe("the local model server panels", () => {
  it("reads a closed port as not running, with the set-up notice and the advanced section open", async () => {
    await settings({ vision_provider: "ollama", ollama_base_url: `http://127.0.0.1:${await closedPort()}` });
    await openAiSettings();
    await page().getByText("Not Running", { exact: true }).waitFor();
    await page().getByText("Local AI (Ollama) not detected").waitFor();
    expect(await page().getByRole("button", { name: "Advanced Settings" }).getAttribute("aria-expanded")).toBe("true");
    await page().getByRole("button", { name: "View Ollama setup guide ↗" }).click();
    await expect.poll(async () => (await openerCalls()).length).toBe(1);
  });

  it("shows an alias, a text-only model, an outdated server, and tests through the alias", async () => {
    standin.ollamaVersion = "0.6.8";
    standin.models.ollama = [
      { name: "qwen2.5vl:7b", size: 6_000_000_000 },
      { name: "qwen2.5vl:3b", size: 3_200_000_000 },
      { name: "mistral:7b", size: 4_100_000_000 },
    ];
    await settings({ vision_provider: "ollama", ollama_base_url: standin.base("ollama"), ollama_model: "qwen2.5vl" });
    await openAiSettings();
    await expect.poll(() => select("Active Model").textContent()).toBe("qwen2.5vl:7b");
    await page()
      .getByText(/is called through the installed/)
      .waitFor();
    expect(await page().locator("code", { hasText: "ollama cp" }).count()).toBe(1);

    await select("Active Model").click();
    const textModel = page().getByRole("option", { name: "mistral:7b (no Vision — can't analyze images)" });
    expect(await textModel.isDisabled()).toBe(true);
    await page().keyboard.press("Escape");

    const card7b = page().locator('.vision-model-card[data-model="qwen2.5vl:7b"]');
    expect(await card7b.getAttribute("data-model-state")).toBe("active");
    await card7b.getByText("Requires Ollama v0.7.0+ — you have v0.6.8.", { exact: false }).waitFor();
    await page()
      .getByText(/The selected model Qwen2.5-VL 7B needs Ollama v0.7.0 or later \(installed: v0.6.8\)/)
      .waitFor();
    const card3b = page().locator('.vision-model-card[data-model="qwen2.5vl:3b"]');
    expect(await card3b.getByRole("button", { name: "Use Model" }).isDisabled()).toBe(true);

    await page().getByRole("button", { name: "Test connection" }).click();
    await page().getByText("Connected to the server.").waitFor();
    await page().getByText("Running (v0.6.8)").waitFor();
    await page().screenshot({ path: artifactPath("ai-settings-local.png") });
    await card3b.scrollIntoViewIfNeeded();
    await page().screenshot({ path: artifactPath("ai-settings-local-models.png") });
    expect(app.pageErrors).toEqual([]);
  });

  it("installs a model with live progress, cancels it, and selects it once a retry completes", async () => {
    const total = 2_000_000_000;
    const lines = Array.from({ length: 600 }, (_, i) => ({
      status: "pulling layer",
      digest: "sha256:aa",
      total,
      completed: (i + 1) * 3_000_000,
    }));
    // One line per chunk, a few milliseconds apart: the download runs for seconds.
    standin.pullChunks = lines.flatMap((line) => pullStream([line]));
    await settings({ vision_provider: "ollama", ollama_base_url: standin.base("ollama") });
    await openAiSettings();
    const card = page().locator('.vision-model-card[data-model="moondream:latest"]');
    await card.getByRole("button", { name: "⬇ Install (2.0 GB)" }).click();
    const bar = card.getByRole("progressbar");
    await expect.poll(async () => Number(await bar.getAttribute("aria-valuenow"))).toBeGreaterThan(0);
    const first = Number(await bar.getAttribute("aria-valuenow"));
    await expect.poll(async () => Number(await bar.getAttribute("aria-valuenow"))).toBeGreaterThan(first);
    await card.getByRole("button", { name: "Cancel" }).click();
    await card.getByText("Cancelled.").waitFor();

    standin.pullChunks = pullStream([
      { status: "pulling manifest" },
      { status: "downloading", total, completed: total },
      { status: "success" },
    ]);
    await card.getByRole("button", { name: "Retry" }).click();
    await expect.poll(settingOf("ollama_model")).toBe("moondream:latest");
    expect(standin.log.filter((entry) => entry.path === "/api/pull" && entry.method === "POST").map((entry) => entry.body)).toEqual([
      expect.objectContaining({ name: "moondream:latest" }),
      expect.objectContaining({ name: "moondream:latest" }),
    ]);
  });
});

describe("the analysis page", () => {
  it("shows the defaults and writes each choice", async () => {
    await openAiSettings("Analysis Behavior");
    expect(await select("Vision Image Resolution").textContent()).toBe("Fast (768px) - Recommended");
    expect(await select("Tag Extraction Density").textContent()).toBe("Detailed (recommended) — Full materials, finishes & lighting");
    const auto = page().getByRole("checkbox", { name: "Automatically analyze images on import" });
    expect(await auto.isChecked()).toBe(true);
    await choose("Vision Image Resolution", "High Quality (1568px)");
    await expect.poll(settingOf("vision_image_resolution")).toBe("quality");
    await choose("Tag Extraction Density", "Ultra-Detailed (micro detail) — Micro-textures, seams & fine hardware");
    await expect.poll(settingOf("decompose_tag_density")).toBe("exhaustive");
    await auto.click();
    await expect.poll(settingOf("auto_decompose")).toBe("false");
    await expect.poll(() => auto.isChecked()).toBe(false);
    await page().screenshot({ path: artifactPath("ai-settings-analysis.png"), fullPage: true });
  });
});
