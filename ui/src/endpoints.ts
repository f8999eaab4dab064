// Every address outside the program that the page talks to. A normal build has them as plain
// constants. The test build (Vite's mode "test-endpoints", packed when CMake's QN_TEST_ENDPOINTS
// is on) reads replacements when the page starts, so a test can point it at stand-ins: from the
// page's query (?endpoint.errorMonitoring=http://127.0.0.1:1234) or from an object an injected
// script left in window.__QN_ENDPOINTS__, the query first. Anything else keeps the constant.

export const TEST_ENDPOINTS_MODE = "test-endpoints";

export interface Endpoints {
  /** The error-monitoring service's base URL. */
  errorMonitoring: string;
  /** Gemini's generate-content API (the client adds /v1beta). */
  gemini: string;
  /** OpenAI's API (the client adds /v1). */
  openai: string;
  /** Anthropic's Messages API (the client adds /v1). */
  anthropic: string;
  /** Where the maker publishes its model recommendations file. */
  modelRecommendations: string;
  /** The local model server's model library, linked from the model cards. */
  ollamaLibrary: string;
  /** The cloud drive's sign-in consent page host. */
  googleAccounts: string;
  /** The cloud drive's token endpoint host. */
  googleOauth: string;
  /** The cloud drive's API host (files, uploads, account). */
  googleApis: string;
  /** The public model hub the sentence-embedding model's files come from. */
  modelHub: string;
}

export const BUILT_IN_ENDPOINTS: Readonly<Endpoints> = {
  errorMonitoring: "https://telemetry.quillnook.app",
  gemini: "https://generativelanguage.googleapis.com",
  openai: "https://api.openai.com",
  anthropic: "https://api.anthropic.com",
  modelRecommendations: "https://models.quillnook.app",
  ollamaLibrary: "https://ollama.com",
  googleAccounts: "https://accounts.google.com",
  googleOauth: "https://oauth2.googleapis.com",
  googleApis: "https://www.googleapis.com",
  modelHub: "https://huggingface.co",
};

/** The built-in addresses with those given at run time in their place; only http(s) URLs count. */
export function endpointsGivenAtRunTime(search: string, injected: unknown, builtIn: Readonly<Endpoints> = BUILT_IN_ENDPOINTS): Endpoints {
  const query = new URLSearchParams(search);
  const script = typeof injected === "object" && injected !== null ? (injected as Record<string, unknown>) : {};
  const endpoints = { ...builtIn };
  for (const name of Object.keys(builtIn) as (keyof Endpoints)[]) {
    const given = query.get(`endpoint.${name}`) ?? script[name];
    // A trailing slash would double the one the paths below begin with.
    if (typeof given === "string" && /^https?:\/\/[^/]/.test(given)) endpoints[name] = given.replace(/\/+$/, "");
  }
  return endpoints;
}

// The mode is fixed at build time, so a normal build keeps none of the reading above.
const endpoints: Readonly<Endpoints> =
  import.meta.env.MODE === TEST_ENDPOINTS_MODE && typeof window !== "undefined"
    ? endpointsGivenAtRunTime(window.location.search, (window as { __QN_ENDPOINTS__?: unknown }).__QN_ENDPOINTS__)
    : BUILT_IN_ENDPOINTS;

export const ERROR_MONITORING_BASE_URL = endpoints.errorMonitoring;
export const ERROR_REPORT_ENDPOINT = `${ERROR_MONITORING_BASE_URL}/api/v1/events`;

export const GEMINI_API_BASE_URL = `${endpoints.gemini}/v1beta`;
export const OPENAI_API_BASE_URL = `${endpoints.openai}/v1`;
export const ANTHROPIC_API_BASE_URL = `${endpoints.anthropic}/v1`;
export const MODEL_RECOMMENDATIONS_URL = `${endpoints.modelRecommendations}/recommendations/v1.json`;
export const OLLAMA_LIBRARY_URL = `${endpoints.ollamaLibrary}/library`;
/** Where the local model server is downloaded and updated. */
export const OLLAMA_DOWNLOAD_URL = `${endpoints.ollamaLibrary}/download`;

/** Where each cloud provider hands out API keys; the settings open them in the browser. */
export const API_KEY_PAGES = {
  gemini: "https://aistudio.google.com/app/apikey",
  openai: "https://platform.openai.com/api-keys",
  anthropic: "https://console.anthropic.com/settings/keys",
} as const;
/** The maker's guide to setting up the local model server. */
export const OLLAMA_SETUP_GUIDE_URL = "https://quillnook.app/docs/ollama-guide/";

export const GOOGLE_AUTHORIZE_ENDPOINT = `${endpoints.googleAccounts}/o/oauth2/v2/auth`;
export const GOOGLE_TOKEN_ENDPOINT = `${endpoints.googleOauth}/token`;
export const GOOGLE_DRIVE_API_BASE = `${endpoints.googleApis}/drive/v3`;
export const GOOGLE_DRIVE_UPLOAD_BASE = `${endpoints.googleApis}/upload/drive/v3`;
/** A scope is a name, not an address: it stays the real one when the hosts are swapped. */
export const GOOGLE_DRIVE_APPDATA_SCOPE = `${BUILT_IN_ENDPOINTS.googleApis}/auth/drive.appdata`;
/** The model hub's base address; files live under <model id>/resolve/main/. */
export const MODEL_HUB_URL = endpoints.modelHub;
