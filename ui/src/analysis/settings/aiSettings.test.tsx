// The AI settings' pieces over the in-memory back end: the disk check of a model card against a
// running stand-in server, and what a failed write or key save leaves on screen.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { start, type ModelServersStandin } from "../../../e2e/standins/modelServers";
import { interpolate } from "../../i18n";
import { UI_TEXTS } from "../../i18n/allTexts";
import { registerUiTexts } from "../../i18n/uiTexts";
import { setSecureStorageStatus } from "../../ipc/secureStorage";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { OllamaPullProvider } from "../localServer/OllamaPullProvider";
import { ApiKeyField, KEYCHAIN_NOTICE_STORAGE_KEY } from "../providers/ApiKeyField";
import { CustomProviderSettings } from "./CustomProviderSettings";
import { OllamaModelPanel } from "./OllamaModelPanel";
import { OllamaProviderSettings } from "./OllamaProviderSettings";
import { GeminiPlanChoice } from "./GeminiProviderSettings";
import { VisionProviderSelect } from "./ProvidersTab";

let backEnd: FakeBackEnd;
let standin: ModelServersStandin;

beforeEach(async () => {
  backEnd = installFakeBackEnd();
  backEnd.answers.set("get_system_specs", () => ({
    os: "Debian GNU/Linux 12",
    cpuCores: 8,
    totalRamGb: 16,
    gpuName: null,
    gpuVramGb: null,
    availableDiskGb: 5,
  }));
  backEnd.answers.set("get_available_disk_gb", () => 5);
  standin = await start();
  localStorage.clear();
});
afterEach(() => standin.stop());

const card = (name: string) => document.querySelector<HTMLElement>(`.vision-model-card[data-model="${name}"]`)!;

describe("the local server's model panel", () => {
  it("holds back a model that does not fit the free disk, naming both figures", async () => {
    backEnd.settings.set("ollama_base_url", standin.base("ollama"));
    renderInApp(<OllamaModelPanel />, { wrapper: OllamaPullProvider });
    await screen.findByText("Running (v0.7.1)");
    const qwen7b = within(card("qwen2.5vl:7b"));
    expect(qwen7b.getByRole("alert").textContent).toBe("Not enough disk space (need 7.5 GB / free 5.0 GB)");
    expect(qwen7b.getByRole("button", { name: "⬇ Install (6.0 GB)" })).toHaveProperty("disabled", true);
    // 2.0 GB and its headroom fit in 5.0 GB.
    expect(within(card("moondream:latest")).getByRole("button", { name: "⬇ Install (2.0 GB)" })).toHaveProperty("disabled", false);
  });

  it("reads an address without a scheme as not running and asks nothing", async () => {
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    backEnd.settings.set("ollama_base_url", "127.0.0.1:11434");
    renderInApp(<OllamaModelPanel />, { wrapper: OllamaPullProvider });
    await screen.findByText("Not Running");
    screen.getByText("Local AI (Ollama) not detected");
    expect(fetchSpy.mock.calls.map(([url]) => String(url))).toEqual([]);
  });
});

describe("the local server's advanced section", () => {
  it.each([
    ["the default address", "http://127.0.0.1:11434", false],
    ["the default address with a trailing slash", "http://127.0.0.1:11434/", false],
    ["another port", "http://127.0.0.1:11500", true],
    ["another host", "http://gpu-box.lan:11434", true],
  ])("opens by itself for %s only", async (_, stored, opens) => {
    backEnd.settings.set("ollama_base_url", stored);
    renderInApp(<OllamaProviderSettings />, { wrapper: OllamaPullProvider });
    const toggle = screen.getByRole("button", { name: "Advanced Settings" });
    if (opens) expect(await screen.findByRole("textbox", { name: "Base URL" })).toHaveProperty("value", stored);
    else {
      // Once the stored address is in the (closed) field, it stayed closed.
      await waitFor(() => expect(callsOf(backEnd, "get_app_setting").length).toBeGreaterThan(0));
      await backEnd.settled();
      expect(toggle.getAttribute("aria-expanded")).toBe("false");
      fireEvent.click(toggle);
      expect(screen.getByRole("textbox", { name: "Base URL" })).toHaveProperty("value", stored);
    }
  });
});

describe("failed writes", () => {
  it("keep the local server's typed address, show the write's message, and store a scheme-less address as typed", async () => {
    backEnd.settings.set("ollama_base_url", "http://127.0.0.1:1");
    backEnd.failingWrites.add("ollama_base_url");
    renderInApp(<OllamaProviderSettings />, { wrapper: OllamaPullProvider });
    const field = await screen.findByRole("textbox", { name: "Base URL" });
    fireEvent.change(field, { target: { value: "127.0.0.1:9999" } });
    fireEvent.blur(field);
    // A database failure reads as its kind; the report carries the text.
    expect((await screen.findByRole("alert")).textContent).toBe("The database couldn't be read or written. Try again in a moment.");
    expect(field).toHaveProperty("value", "127.0.0.1:9999");
    expect(callsOf(backEnd, "set_app_setting")).toEqual([{ key: "ollama_base_url", value: "127.0.0.1:9999" }]);
    expect(backEnd.settings.get("ollama_base_url")).toBe("http://127.0.0.1:1");
  });

  it("keep the provider select and the plan on their stored values", async () => {
    const user = userEvent.setup();
    backEnd.settings.set("vision_provider", "anthropic");
    backEnd.failingWrites.add("vision_provider").add("gemini_rate_tier");
    renderInApp(
      <>
        <VisionProviderSelect />
        <GeminiPlanChoice />
      </>,
    );
    await waitFor(() => expect(screen.getByRole("button", { name: "Vision Provider" }).textContent).toBe("Anthropic"));
    await user.click(screen.getByRole("button", { name: "Vision Provider" }));
    await user.click(screen.getByRole("option", { name: "OpenAI" }));
    const paid = screen.getByRole("radio", { name: /Pay-as-you-go/ });
    await user.click(paid);
    await waitFor(() => expect(callsOf(backEnd, "set_app_setting")).toHaveLength(2));
    await waitFor(() => expect(paid).toHaveProperty("checked", false));
    expect(screen.getByRole("radio", { name: /Free Tier/ })).toHaveProperty("checked", true);
    expect(screen.getByRole("button", { name: "Vision Provider" }).textContent).toBe("Anthropic");
  });

  it("keep the custom server's typed model name", async () => {
    backEnd.settings.set("custom_model", "qwen-vl");
    backEnd.failingWrites.add("custom_model");
    renderInApp(<CustomProviderSettings />);
    const field = await screen.findByRole("textbox", { name: "Model name" });
    await waitFor(() => expect(field).toHaveProperty("value", "qwen-vl"));
    fireEvent.change(field, { target: { value: "llava-next" } });
    fireEvent.blur(field);
    await waitFor(() => expect(callsOf(backEnd, "set_app_setting")).toHaveLength(1));
    expect(field).toHaveProperty("value", "llava-next");
    expect(backEnd.settings.get("custom_model")).toBe("qwen-vl");
  });

  it("keep a key that could not be saved in its input, and show the failure without the key", async () => {
    const user = userEvent.setup();
    localStorage.setItem(KEYCHAIN_NOTICE_STORAGE_KEY, "true");
    const key = "sk-test-1234567890abcdefgh";
    backEnd.answers.set("set_api_key", () => {
      throw `The keychain refused ${key}`;
    });
    renderInApp(<ApiKeyField provider="custom_translation" label="Translation server API Key" />);
    screen.getByText("Translation server API Key");
    const input = screen.getByPlaceholderText("Paste your API key");
    await user.type(input, key);
    await user.click(screen.getByRole("button", { name: "Save" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("The keychain refused");
    expect(alert.textContent).not.toContain("1234567890");
    expect(input).toHaveProperty("value", key);
    expect(callsOf(backEnd, "set_api_key")).toEqual([{ provider: "custom_translation", apiKey: key }]);
  });
});

describe("a key field", () => {
  afterEach(() => {
    setSecureStorageStatus("unknown");
    vi.unstubAllGlobals();
  });

  // The provider's name and the empty field in the user's language; no "Always Allow" notice on a
  // desktop whose keyring never asks.
  it.each(["en", "ja", "ko"] as const)(
    "in %s names the provider, asks for the key in words and saves it on Linux at once",
    async (language) => {
      const texts = UI_TEXTS[language];
      registerUiTexts(language, texts);
      localStorage.setItem("uiLanguage", language);
      setSecureStorageStatus("unlocked");
      const user = userEvent.setup();
      renderInApp(<ApiKeyField provider="custom" />);
      await screen.findByText(interpolate(texts.aiScreens.apiKeyLabel, { provider: texts.aiScreens.customProvider }));
      await user.type(screen.getByPlaceholderText(texts.aiProviders.apiKey.placeholder), "sk-test-1234567890abcdefgh");
      await user.click(screen.getByRole("button", { name: texts.aiProviders.apiKey.save }));
      await waitFor(() => expect(callsOf(backEnd, "set_api_key")).toHaveLength(1));
      expect(screen.queryByRole("dialog")).toBeNull();
    },
  );

  it("shows the keychain notice first where the system asks for access", async () => {
    vi.stubGlobal("navigator", { ...navigator, userAgent: "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15" });
    const user = userEvent.setup();
    renderInApp(<ApiKeyField provider="gemini" />);
    await user.type(screen.getByPlaceholderText("Paste your API key"), "AIzaTest1234567890");
    await user.click(screen.getByRole("button", { name: "Save" }));
    const notice = await screen.findByRole("dialog", { name: "Secure Local Storage (OS Keychain)" });
    expect(callsOf(backEnd, "set_api_key")).toEqual([]);
    await user.click(within(notice).getByRole("button", { name: "Got it, Continue" }));
    await waitFor(() => expect(callsOf(backEnd, "set_api_key")).toHaveLength(1));
  });

  it.each(["en", "ja", "ko"] as const)("in %s says without a keyring what to install, and promises no storage", async (language) => {
    const texts = UI_TEXTS[language];
    registerUiTexts(language, texts);
    localStorage.setItem("uiLanguage", language);
    setSecureStorageStatus("unavailable");
    renderInApp(<ApiKeyField provider="gemini" />);
    expect((await screen.findByRole("alert")).textContent).toBe(texts.secureStorage.missing);
    // The caption's own words, wherever the language puts the store's name.
    const storedCaption = texts.aiProviders.apiKey.storedCaption
      .split("{{store}}")
      .map((part) => part.trim())
      .sort((a, b) => b.length - a.length)[0]!;
    expect(document.body.textContent).not.toContain(storedCaption);
    expect(screen.getByRole("button", { name: texts.aiProviders.apiKey.save })).toHaveProperty("disabled", true);
    expect(screen.getByPlaceholderText(texts.aiProviders.apiKey.placeholder)).toHaveProperty("disabled", true);
  });
});
