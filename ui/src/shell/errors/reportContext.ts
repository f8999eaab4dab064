// What the error reporter attaches to each event: the vision-model choice, the connected
// cloud drives and the interface's language and theme. Every read falls back quietly.
import { commands } from "../../ipc/client";
import { SYNC_PROVIDERS } from "../../sync/syncProviders";
import { APP_SETTINGS, modelSettingOf, readAppSetting, type AppSettingKey } from "../settings/appSettings";

export interface ReportContext {
  ai: { provider: string; model: string | null; fallback_enabled: boolean };
  sync: { enabled: boolean; providers: string[] };
  ui: { language: string | null; dark_theme: boolean | null };
}

export interface ReportContextFacilities {
  getSetting(key: AppSettingKey): Promise<string | null>;
  hasSyncConnection(provider: string): Promise<boolean>;
  syncProviders: readonly string[];
  uiLanguage(): string | null;
  theme(): string | null;
}

export function createReportContextFacilities(): ReportContextFacilities {
  return {
    // A failed read throws; the collector reads it as no value.
    getSetting: readAppSetting,
    async hasSyncConnection(provider) {
      const envelope = await commands.hasSyncRefreshToken(provider);
      return envelope.status === "ok" && envelope.data === true;
    },
    syncProviders: SYNC_PROVIDERS.map((provider) => provider.id),
    uiLanguage() {
      try {
        return window.localStorage.getItem("uiLanguage") ?? document.documentElement.getAttribute("lang") ?? null;
      } catch {
        return null;
      }
    },
    theme: () => document.documentElement.getAttribute("data-theme"),
  };
}

const CLOUD_PROVIDERS = new Set(["gemini", "openai", "anthropic"]);
const LOCAL_PROVIDERS = new Set(["ollama", "custom"]);

async function quietly<T>(read: () => Promise<T>, fallback: T): Promise<T> {
  try {
    return await read();
  } catch {
    return fallback;
  }
}

function quietlySync<T>(read: () => T, fallback: T): T {
  try {
    return read();
  } catch {
    return fallback;
  }
}

async function collectAi(facilities: ReportContextFacilities): Promise<ReportContext["ai"]> {
  const setting = (key: AppSettingKey) => quietly(() => facilities.getSetting(key), null);
  const provider = (await setting(APP_SETTINGS.visionProvider)) || "gemini";
  if (CLOUD_PROVIDERS.has(provider)) {
    const model = await setting(modelSettingOf(provider));
    return !model || model === "auto" ? { provider, model: "auto", fallback_enabled: true } : { provider, model, fallback_enabled: false };
  }
  if (LOCAL_PROVIDERS.has(provider)) return { provider, model: (await setting(modelSettingOf(provider))) || null, fallback_enabled: false };
  return { provider, model: null, fallback_enabled: false };
}

async function collectSync(facilities: ReportContextFacilities): Promise<ReportContext["sync"]> {
  const ids = [...facilities.syncProviders];
  const connected = await Promise.all(ids.map((id) => quietly(() => facilities.hasSyncConnection(id), false)));
  const providers = ids.filter((_, index) => connected[index] === true);
  return { enabled: providers.length > 0, providers };
}

/** Never fails. */
export async function collectReportContext(facilities: ReportContextFacilities): Promise<ReportContext> {
  const [ai, sync] = await Promise.all([collectAi(facilities), collectSync(facilities)]);
  const theme = quietlySync(() => facilities.theme(), null);
  return {
    ai,
    sync,
    ui: {
      language: quietlySync(() => facilities.uiLanguage(), null),
      dark_theme: theme === null ? null : theme === "dark",
    },
  };
}
