// The model providers from the app's page in Chromium, against the model-servers stand-in on
// 127.0.0.1: the page is built to take the providers' addresses from its query, so its calls
// cross origins for real and the browser's own CORS preflight decides whether they pass.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { closedPort, start, type ModelServersStandin } from "../standins/modelServers";
import { invokeCommand, readSetting, useAppPage } from "../support/appPage";

const app = useAppPage({ onboarded: true, pageMode: "test-endpoints" });
let standin: ModelServersStandin;

beforeEach(async () => {
  standin = await start();
});
afterEach(() => standin.stop());

const KEYS = { gemini: "test-gemini-key-0001", openai: "test-openai-key-0001", anthropic: "test-anthropic-key-0001" } as const;

/** The page with every outside address of the model providers pointed at the stand-in. */
function pageUrl(): string {
  const query = new URLSearchParams({
    "endpoint.gemini": standin.base("gemini"),
    "endpoint.openai": standin.base("openai"),
    "endpoint.anthropic": standin.base("anthropic"),
    "endpoint.modelRecommendations": standin.base("recommendations"),
  });
  return `${app.server.url}/?${query}`;
}

async function settings(values: Record<string, string>) {
  for (const [key, value] of Object.entries(values)) await invokeCommand(app.server, "set_app_setting", { key, value });
}

const statusText = () => app.page.locator(".app-titlebar-status").textContent();
/** The title bar's status once it reads `label`; the page boots on a shared, busy machine. */
const expectStatus = (label: string) => expect.poll(statusText).toBe(label);

describe("the model providers in Chromium", () => {
  it("fetches every cloud model list across origins: each passes its preflight, its key only in its own header", async () => {
    standin.keys = { ...KEYS };
    for (const [provider, apiKey] of Object.entries(KEYS)) await invokeCommand(app.server, "set_api_key", { provider, apiKey });
    await app.page.goto(pageUrl());
    for (const key of ["model_recommendations", "model_catalog_gemini", "model_catalog_openai", "model_catalog_anthropic"]) {
      await expect.poll(() => readSetting(app.server, key)).not.toBeNull();
    }
    for (const [route, header] of [
      ["gemini", "x-goog-api-key"],
      ["openai", "authorization"],
      ["anthropic", "x-api-key"],
    ] as const) {
      const requests = standin.log.filter((entry) => entry.route === route);
      const preflight = requests.find((entry) => entry.method === "OPTIONS");
      const call = requests.find((entry) => entry.method === "GET");
      expect(preflight?.preflightHeaders?.split(",")).toContain(header);
      expect(call).toMatchObject({ authHeader: header, keyMatches: true, origin: new URL(app.server.url).origin });
    }
    const anthropicAsked = standin.log.find((entry) => entry.route === "anthropic" && entry.method === "OPTIONS")!.preflightHeaders!;
    expect(anthropicAsked.split(",")).toContain("anthropic-dangerous-direct-browser-access");
    for (const key of Object.values(KEYS)) expect(standin.log.some((entry) => entry.path.includes(key))).toBe(false);
    await expectStatus("Cloud · Google Gemini / auto");
    expect(app.pageErrors).toEqual([]);
  });

  it("the stand-in refuses a page's Anthropic call without the browser-access header, as the service does", async () => {
    await app.page.goto(pageUrl());
    const status = await app.page.evaluate(
      async (url) => (await fetch(url, { headers: { "x-api-key": "test-anthropic-key-0001", "anthropic-version": "2023-06-01" } })).status,
      `${standin.base("anthropic")}/v1/models`,
    );
    expect(status).toBe(401);
  });

  it("shows the custom server's host, port and model in the title bar", async () => {
    await settings({ vision_provider: "custom", custom_base_url: `${standin.base("custom")}/v1`, custom_model: "qwen-vl" });
    await app.page.goto(pageUrl());
    await expectStatus(`Custom · ${new URL(standin.url).host} / qwen-vl`);
  });

  it("reads the local server as connected while it answers and Disconnected with its port closed", async () => {
    await settings({ vision_provider: "ollama", ollama_base_url: standin.base("ollama"), ollama_model: "qwen2.5vl" });
    await app.page.goto(pageUrl());
    await expectStatus("Local · Ollama / qwen2.5vl");

    await settings({ ollama_base_url: `http://127.0.0.1:${await closedPort()}` });
    await app.page.goto(pageUrl());
    await expectStatus("Local · Disconnected");
    expect(app.pageErrors).toEqual([]);
  });
});
