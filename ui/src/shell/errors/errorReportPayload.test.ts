// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  METADATA_BUDGET,
  collectErrorDetails,
  describeDevice,
  sanitizeMetadata,
  summarizeError,
  type DeviceContext,
} from "./errorReportPayload";

const R = "[REDACTED]";
const TRUNCATED = "… (truncated)";

function apiCallError(message: string, fields: Record<string, unknown>): Error {
  const error = Object.assign(new Error(message), fields);
  error.name = "AI_APICallError";
  return error;
}

describe("summarizeError", () => {
  const named = (name: string, message: string) => Object.assign(new Error(message), { name });

  it.each<[string, unknown, string | undefined]>([
    ["name and the first line, trimmed", new TypeError("  boom \nat line 2"), "[TypeError] boom"],
    ["an empty first line gives the name alone", new Error("\nsecond"), "[Error]"],
    ["a provider call with its status", apiCallError("Bad Request\nbody", { statusCode: 400 }), "[AI_APICallError 400] Bad Request"],
    ["a provider call without a status", apiCallError("offline", {}), "[AI_APICallError] offline"],
    ["a long line keeps 160 characters, trailing blanks dropped", named("E", "x".repeat(159) + "  y"), `[E] ${"x".repeat(159)}...`],
    ["a text has no summary", "plain", undefined],
    ["a plain object has no summary", { message: "m" }, undefined],
  ])("%s", (_, value, expected) => {
    expect(summarizeError(value)).toBe(expected);
  });
});

describe("collectErrorDetails", () => {
  it("names the error, its status and up to three causes", () => {
    const root = new Error("c3", { cause: new Error("c4") });
    const error = Object.assign(new Error("top", { cause: new RangeError("c1", { cause: { code: 2, cause: root } }) }), { status: 503 });
    expect(collectErrorDetails(error)).toEqual({
      errorName: "Error",
      statusCode: 503,
      causes: ["RangeError: c1", JSON.stringify({ code: 2, cause: {} }), "Error: c3"],
    });
  });

  it("a text cause ends the chain; non-objects give nothing", () => {
    expect(collectErrorDetails(new Error("x", { cause: "why" })).causes).toEqual(["why"]);
    expect(collectErrorDetails("text")).toEqual({});
    expect(collectErrorDetails(null)).toEqual({});
  });

  it("details a provider call without the URL's query or fragment", () => {
    const error = apiCallError("Unauthorized", {
      statusCode: 401,
      url: "https://api.example.test/v1beta/models/x:generate?key=abc#frag",
      responseBody: '{"error":"bad key"}',
      cause: new TypeError("inner"),
    });
    expect(collectErrorDetails(error).apiErrorDetails).toEqual({
      message: "Unauthorized",
      statusCode: 401,
      url: "https://api.example.test/v1beta/models/x:generate",
      responseBody: '{"error":"bad key"}',
      cause: "TypeError: inner",
    });
    const loose = apiCallError("m", { url: "not a url?key=abc", responseBody: "" });
    expect(collectErrorDetails(loose).apiErrorDetails).toEqual({ message: "m", url: "not a url" });
  });
});

describe("sanitizeMetadata", () => {
  it("masks sensitive keys whatever they hold", () => {
    const keys = [
      "totalTokens",
      "description",
      "apiKey",
      "x-api-key",
      "openai_api_key",
      "imageBytes",
      "image_data",
      "userEmail",
      "promptText",
      "Cookie",
    ];
    const out = sanitizeMetadata(Object.fromEntries(keys.map((key) => [key, { nested: 1 }])));
    expect(out).toEqual(Object.fromEntries(keys.map((key) => [key, R])));
    expect(sanitizeMetadata({ imageWidth: 3, tokenish: "no" })).toEqual({ imageWidth: 3, tokenish: R });
  });

  it("keeps key order and converts each kind of value", () => {
    const out = sanitizeMetadata({
      source: "query",
      missing: undefined,
      count: 3,
      ok: false,
      big: 12345678901234567890n,
      bytes: new Uint8Array([1, 2]),
      buffer: new ArrayBuffer(4),
      error: new TypeError("at /home/zoe/x"),
      callback: () => 1,
      when: new Date(0),
    });
    expect(Object.keys(out)).toEqual(["source", "missing", "count", "ok", "big", "bytes", "buffer", "error", "callback", "when"]);
    expect(out).toEqual({
      source: "query",
      missing: null,
      count: 3,
      ok: false,
      big: "12345678901234567890",
      bytes: `${R}(binary)`,
      buffer: `${R}(binary)`,
      error: `TypeError: at ${R}(path)`,
      callback: null,
      when: {},
    });
  });

  it("replaces what lies five levels down with the depth mark and keeps 20 list items", () => {
    const out = sanitizeMetadata({
      a: { b: { c: { d: { e: { f: 1 }, n: 5, list: [1] } } } },
      list: Array.from({ length: 50 }, (_, i) => i),
    });
    expect(out.a).toEqual({ b: { c: { d: { e: "[depth limit]", n: 5, list: "[depth limit]" } } } });
    expect(out.list).toEqual(Array.from({ length: 20 }, (_, i) => i));
  });

  it("cuts texts at 500, wide keys at 2,000, nested texts at their top-level key's limit", () => {
    const long = "w ".repeat(1500);
    const out = sanitizeMetadata({ feature: long, errorStack: long, apiErrorDetails: { responseBody: long } });
    expect(out.feature).toBe(long.slice(0, 500) + TRUNCATED);
    expect(out.errorStack).toBe(long.slice(0, 2000) + TRUNCATED);
    expect(out.apiErrorDetails).toEqual({ responseBody: long.slice(0, 2000) + TRUNCATED });
  });

  it("shrinks in passes to fit the budget, flagging the result", () => {
    const long = "w ".repeat(1500);
    const narrowed = long.slice(0, 500) + TRUNCATED;

    // Four wide texts of 2,000 exceed the budget; cut to 500 they fit.
    const second = sanitizeMetadata({
      source: "error-boundary",
      errorMessage: long,
      errorStack: long,
      componentStack: long,
      apiErrorDetails: long,
    });
    expect(second).toEqual({
      source: "error-boundary",
      errorMessage: narrowed,
      errorStack: narrowed,
      componentStack: narrowed,
      apiErrorDetails: narrowed,
      metadataTruncated: true,
    });

    // Many nested texts never fit; the plain top-level values do.
    const bulky = { source: "sync", items: Array.from({ length: 20 }, () => long), mode: "sync", count: 2 };
    expect(sanitizeMetadata(bulky)).toEqual({ metadataTruncated: true, source: "sync", mode: "sync", count: 2 });

    // Even the plain values do not fit: the flag alone.
    const flat = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`k${i}`, long]));
    expect(sanitizeMetadata(flat)).toEqual({ metadataTruncated: true });

    for (const result of [second, sanitizeMetadata(bulky)]) expect(JSON.stringify(result).length).toBeLessThanOrEqual(METADATA_BUDGET);
  });
});

describe("describeDevice", () => {
  const webKitGtk = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
  const macWebView = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
  const chrome = "Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.71 Safari/537.36";
  const edge = `${chrome} Edg/120.0.2210.61`;
  const full: DeviceContext = { platform: "macOS", osVersion: "14.2", arch: "aarch64", webviewVersion: "19618", totalRamGb: 16 };

  it.each<[string, DeviceContext, string, string]>([
    ["the macOS web view", full, macWebView, "macOS 14.2 (arm64) · WebKit 19618 (AppleWebKit 605.1.15) · 16 GB RAM"],
    [
      "WebKitGTK on Linux",
      { platform: "Linux", osVersion: "Debian 12", arch: "x86_64", webviewVersion: "2.44.2", totalRamGb: 8 },
      webKitGtk,
      "Linux Debian 12 (x64) · WebKit 2.44.2 (AppleWebKit 605.1.15) · 8 GB RAM",
    ],
    ["WebKit without a web-view version", { platform: "Linux" }, webKitGtk, "Linux · WebKit (AppleWebKit 605.1.15)"],
    ["Chromium", { platform: "Windows", arch: "x86" }, chrome, "Windows (x86) · WebView2 120.0.6099.71 (Chromium 120.0.6099.71)"],
    ["Edge, with a web-view version", { webviewVersion: "121.0" }, edge, "Unknown OS · WebView2 121.0 (Chromium 120.0.6099.71)"],
    ["Edge without one", {}, edge, "Unknown OS · WebView2 120.0.2210.61 (Chromium 120.0.6099.71)"],
    ["a name inside a word is no name", { osVersion: "10" }, "HeadlessChrome/1.0 MyAppleWebKit/9", "10"],
    ["no user agent, a version", { platform: "macOS", webviewVersion: "1.2", totalRamGb: 0 }, "", "macOS · webview 1.2"],
    ["nothing known", { platform: null, osVersion: null, totalRamGb: null }, "", "Unknown OS"],
  ])("%s", (_, context, userAgent, expected) => {
    expect(describeDevice(context, userAgent)).toBe(expected);
  });
});
