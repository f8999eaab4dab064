// Every address outside the program that the page talks to. A normal build has them as plain
// constants. The test build (Vite's mode "test-endpoints", packed when CMake's QN_TEST_ENDPOINTS
// is on) reads replacements when the page starts, so a test can point it at stand-ins: from the
// page's query (?endpoint.errorMonitoring=http://127.0.0.1:1234) or from an object an injected
// script left in window.__QN_ENDPOINTS__, the query first. Anything else keeps the constant.

export const TEST_ENDPOINTS_MODE = "test-endpoints";

export interface Endpoints {
  /** The error-monitoring service's base URL. */
  errorMonitoring: string;
}

export const BUILT_IN_ENDPOINTS: Readonly<Endpoints> = {
  errorMonitoring: "https://telemetry.quillnook.app",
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
