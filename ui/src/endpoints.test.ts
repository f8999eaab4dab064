// @vitest-environment node
import { resolve } from "node:path";
import { build, type Rollup } from "vite";
import { afterEach, describe, expect, it, vi } from "vitest";
import { BUILT_IN_ENDPOINTS, endpointsGivenAtRunTime, TEST_ENDPOINTS_MODE } from "./endpoints";

const BUILT_IN = BUILT_IN_ENDPOINTS.errorMonitoring;
const STAND_IN = "http://127.0.0.1:4310";

describe("addresses given at run time", () => {
  it.each([
    ["nothing given", "", undefined, BUILT_IN],
    ["the query", `?endpoint.errorMonitoring=${encodeURIComponent(STAND_IN)}`, undefined, STAND_IN],
    ["an injected script", "", { errorMonitoring: STAND_IN }, STAND_IN],
    ["both, the query first", `?endpoint.errorMonitoring=${STAND_IN}`, { errorMonitoring: "http://127.0.0.1:1" }, STAND_IN],
    ["a trailing slash, trimmed", "", { errorMonitoring: `${STAND_IN}//` }, STAND_IN],
    ["https", "?endpoint.errorMonitoring=https://127.0.0.1:4311", undefined, "https://127.0.0.1:4311"],
    ["a script URL, ignored", "?endpoint.errorMonitoring=javascript:alert(1)", undefined, BUILT_IN],
    ["a relative path, ignored", "?endpoint.errorMonitoring=/api", undefined, BUILT_IN],
    ["an empty value, ignored", "?endpoint.errorMonitoring=", undefined, BUILT_IN],
    ["a value that is not text, ignored", "", { errorMonitoring: 42 }, BUILT_IN],
    ["an injected value that is not an object, ignored", "", STAND_IN, BUILT_IN],
    ["another name, ignored", `?endpoint.other=${STAND_IN}`, { other: STAND_IN }, BUILT_IN],
  ])("%s", (_name, search, injected, expected) => {
    expect(endpointsGivenAtRunTime(search, injected)).toEqual({ ...BUILT_IN_ENDPOINTS, errorMonitoring: expected });
  });
});

describe("the model providers' addresses", () => {
  it("are swapped one by one, each under its own name", () => {
    const given = endpointsGivenAtRunTime(`?endpoint.gemini=${STAND_IN}/gemini`, { anthropic: `${STAND_IN}/anthropic/` });
    expect(given).toEqual({ ...BUILT_IN_ENDPOINTS, gemini: `${STAND_IN}/gemini`, anthropic: `${STAND_IN}/anthropic` });
  });
});

describe("the endpoints module", () => {
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.unstubAllGlobals();
    vi.resetModules();
  });

  async function loadWith(mode: string) {
    vi.stubEnv("MODE", mode);
    vi.stubGlobal("window", {
      location: { search: `?endpoint.errorMonitoring=${STAND_IN}` },
      __QN_ENDPOINTS__: { errorMonitoring: STAND_IN },
    });
    vi.resetModules();
    return import("./endpoints");
  }

  it.each([
    ["production", BUILT_IN],
    [TEST_ENDPOINTS_MODE, STAND_IN],
  ])("built in mode %s, reports to %s", async (mode, base) => {
    const endpoints = await loadWith(mode);
    expect([endpoints.ERROR_MONITORING_BASE_URL, endpoints.ERROR_REPORT_ENDPOINT]).toEqual([base, `${base}/api/v1/events`]);
  });
});

describe("the bundle", () => {
  // What a page that uses the addresses gets from a build: the override code only in the test mode.
  async function bundle(mode: string): Promise<string> {
    const entry = "\0endpoints-user";
    const output = (await build({
      configFile: false,
      logLevel: "silent",
      mode,
      plugins: [
        {
          name: "endpoints-user",
          resolveId: (id) => (id === entry ? id : null),
          load: (id) =>
            id === entry
              ? `import { ERROR_REPORT_ENDPOINT } from ${JSON.stringify(resolve(import.meta.dirname, "endpoints.ts"))}; globalThis.sent = ERROR_REPORT_ENDPOINT;`
              : null,
        },
      ],
      build: { write: false, minify: true, rollupOptions: { input: entry } },
    })) as Rollup.RollupOutput[] | Rollup.RollupOutput;
    const [first] = Array.isArray(output) ? output : [output];
    return first!.output.map((chunk) => (chunk.type === "chunk" ? chunk.code : "")).join("\n");
  }

  it.each([
    ["production", false],
    [TEST_ENDPOINTS_MODE, true],
  ])("built in mode %s, carries the override code: %s", async (mode, carries) => {
    const code = await bundle(mode);
    expect(code).toContain(BUILT_IN);
    expect([code.includes("endpoint."), code.includes("__QN_ENDPOINTS__")]).toEqual([carries, carries]);
  });
});
