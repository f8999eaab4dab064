// @vitest-environment node
import { describe, expect, it } from "vitest";
import { collectReportContext, type ReportContextFacilities } from "./reportContext";

function facilities(
  settings: Record<string, string | Error | undefined>,
  overrides: Partial<ReportContextFacilities> = {},
): ReportContextFacilities {
  return {
    async getSetting(key) {
      const value = settings[key];
      if (value instanceof Error) throw value;
      return value ?? null;
    },
    hasSyncConnection: async () => false,
    syncProviders: ["google_drive"],
    uiLanguage: () => "en",
    theme: () => "dark",
    ...overrides,
  };
}

describe("collectReportContext", () => {
  it.each([
    { settings: {}, ai: { provider: "gemini", model: "auto", fallback_enabled: true } },
    { settings: { vision_provider: "" }, ai: { provider: "gemini", model: "auto", fallback_enabled: true } },
    { settings: { vision_provider: new Error("gone") }, ai: { provider: "gemini", model: "auto", fallback_enabled: true } },
    { settings: { vision_provider: "openai", openai_model: "auto" }, ai: { provider: "openai", model: "auto", fallback_enabled: true } },
    {
      settings: { vision_provider: "anthropic", anthropic_model: "claude-x" },
      ai: { provider: "anthropic", model: "claude-x", fallback_enabled: false },
    },
    { settings: { gemini_model: new Error("locked") }, ai: { provider: "gemini", model: "auto", fallback_enabled: true } },
    { settings: { vision_provider: "ollama" }, ai: { provider: "ollama", model: null, fallback_enabled: false } },
    { settings: { vision_provider: "custom", custom_model: "m1" }, ai: { provider: "custom", model: "m1", fallback_enabled: false } },
    { settings: { vision_provider: "mystery", gemini_model: "g" }, ai: { provider: "mystery", model: null, fallback_enabled: false } },
  ])("ai from $settings", async ({ settings, ai }) => {
    expect((await collectReportContext(facilities(settings))).ai).toEqual(ai);
  });

  it("lists connected drives in order, a failing check counting as not connected", async () => {
    const none = await collectReportContext(facilities({}));
    expect(none.sync).toEqual({ enabled: false, providers: [] });
    const some = await collectReportContext(
      facilities(
        {},
        {
          syncProviders: ["google_drive", "onedrive", "other"],
          hasSyncConnection: async (id) => {
            if (id === "onedrive") throw new Error("secure storage locked: canceled");
            return true;
          },
        },
      ),
    );
    expect(some.sync).toEqual({ enabled: true, providers: ["google_drive", "other"] });
  });

  it.each([
    { theme: "dark", language: "ko", ui: { language: "ko", dark_theme: true } },
    { theme: "light", language: null, ui: { language: null, dark_theme: false } },
    { theme: null, language: "en", ui: { language: "en", dark_theme: null } },
  ])("ui for theme $theme", async ({ theme, language, ui }) => {
    const context = await collectReportContext(facilities({}, { theme: () => theme, uiLanguage: () => language }));
    expect(context.ui).toEqual(ui);
  });

  it("never throws, even when every facility does", async () => {
    const broken: ReportContextFacilities = {
      getSetting: () => Promise.reject(new Error("x")),
      hasSyncConnection: () => {
        throw new Error("y");
      },
      syncProviders: ["google_drive"],
      uiLanguage: () => {
        throw new Error("z");
      },
      theme: () => {
        throw new Error("w");
      },
    };
    expect(await collectReportContext(broken)).toEqual({
      ai: { provider: "gemini", model: "auto", fallback_enabled: true },
      sync: { enabled: false, providers: [] },
      ui: { language: null, dark_theme: null },
    });
  });
});
