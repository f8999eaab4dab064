import { afterEach, describe, expect, it, vi } from "vitest";
import { setCommandErrorReporter, unwrapCommandResult } from "../../ipc/client";
import { ANONYMOUS_ID_KEY, createErrorReporter, type ErrorReporterEnvironment } from "./errorReporter";
import { MemoryStorage, TEST_PROJECT_KEY, TEST_START, testEnvironment, type TestEnvironment } from "./testing/reporterEnvironment";

const ENDPOINT = "http://127.0.0.1:9/api/v1/events";

interface Sent {
  url: string;
  init: RequestInit;
  body: Record<string, unknown> & { metadata: Record<string, unknown> };
}

function setup(overrides: Partial<ErrorReporterEnvironment> = {}, status = 200) {
  const posts: Sent[] = [];
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    posts.push({ url, init, body: JSON.parse(String(init.body)) });
    return { ok: status >= 200 && status < 300 };
  });
  const env: TestEnvironment = testEnvironment({ fetch, ...overrides });
  const reporter = createErrorReporter({ endpoint: ENDPOINT, projectKey: TEST_PROJECT_KEY }, env);
  return { reporter, env, posts, fetch };
}

/** Lets the sends started so far reach fetch. */
const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const messages = (posts: Sent[]) => posts.map((post) => post.body.message);

afterEach(() => {
  vi.useRealTimers();
  setCommandErrorReporter(null);
});

describe("limits", () => {
  it("sends five events per message and thirty per session, counting failed sends", async () => {
    const { reporter, posts } = setup({}, 500);
    reporter.setEnabled(true);
    for (let i = 0; i < 6; i++) reporter.captureException(new Error("same"));
    await flush();
    expect(messages(posts)).toEqual(Array(5).fill("[Error] same"));

    for (let i = 1; i <= 26; i++) reporter.captureException(new Error(`distinct ${i}`));
    await flush();
    expect(posts).toHaveLength(30);
    expect(posts.at(-1)?.body.message).toBe("[Error] distinct 25");
    expect(reporter.getState().sent).toBe(30);
  });

  it("queues twenty events while consent is unknown, then sends them oldest first", async () => {
    const { reporter, posts } = setup();
    reporter.init();
    for (let i = 0; i < 25; i++) reporter.captureException(new Error(`early ${i}`));
    expect(reporter.getState()).toEqual({ consent: "unknown", listening: true, pending: 20, sent: 0 });
    await flush();
    expect(posts).toHaveLength(0);

    reporter.setEnabled(true);
    await flush();
    expect(messages(posts)).toEqual(Array.from({ length: 20 }, (_, i) => `[Error] early ${i}`));
    expect(reporter.getState()).toEqual({ consent: "granted", listening: true, pending: 0, sent: 20 });
  });

  it("discards the queue when consent is refused, and records nothing while refused", async () => {
    const { reporter, posts } = setup();
    reporter.init();
    for (let i = 0; i < 25; i++) reporter.captureException(new Error(`early ${i}`));
    reporter.setEnabled(false);
    expect(reporter.getState()).toEqual({ consent: "denied", listening: false, pending: 0, sent: 0 });

    const refused = new Error("while refused");
    reporter.captureException(refused);
    reporter.init();
    expect(reporter.getState()).toEqual({ consent: "denied", listening: false, pending: 0, sent: 0 });

    reporter.setEnabled(true);
    await flush();
    expect(posts).toHaveLength(0);
    // Not remembered as seen either: a later report of the same object goes out.
    reporter.captureException(refused);
    await flush();
    expect(messages(posts)).toEqual(["[Error] while refused"]);
  });
});

describe("what is never reported", () => {
  const named = (name: string, message = "x") => Object.assign(new Error(message), { name });

  it.each<[string, unknown]>([
    ["an abort", new DOMException("The operation was aborted.", "AbortError")],
    ...[
      "SyncAbortedError",
      "SyncAlreadyRunningError",
      "NeedsUnlockError",
      "NeedsPassphraseError",
      "SignInTimeoutError",
      "SignInDeniedError",
    ].map((name): [string, unknown] => [name, named(name)]),
    ["a ResizeObserver notice", new Error("ResizeObserver loop completed with undelivered notifications.")],
    ["Script error", "Script error"],
    ["Script error.", new Error("Script error.")],
    ["a locked keychain, any case", new Error("Secure Storage Locked: canceled")],
    ["a user cancel, one l", "User canceled the operation."],
    ["a user cancel, two l", new Error("the USER CANCELLED THE OPERATION")],
  ])("%s", async (_, value) => {
    const { reporter, posts } = setup();
    reporter.setEnabled(true);
    reporter.captureException(value);
    await flush();
    expect(posts).toHaveLength(0);
  });

  it.each<[string, unknown, string]>([
    ["a message that goes on after Script error", "Script error in plugin", "Script error in plugin"],
    ["a name that only contains an ignored one", named("MyAbortError", "m"), "[MyAbortError] m"],
    ["a cancel by someone else", new Error("server canceled the operation"), "[Error] server canceled the operation"],
  ])("but %s is reported", async (_, value, message) => {
    const { reporter, posts } = setup();
    reporter.setEnabled(true);
    reporter.captureException(value);
    await flush();
    expect(messages(posts)).toEqual([message]);
  });
});

describe("one event per error object", () => {
  it("a command failure that also fails a query is sent once, as the command client's", async () => {
    const { reporter, posts } = setup();
    reporter.setEnabled(true);
    setCommandErrorReporter(reporter.captureException);
    let failure: unknown;
    try {
      unwrapCommandResult({ status: "error", error: "database error: disk I/O error" });
    } catch (error) {
      failure = error;
    }
    reporter.captureException(failure, { source: "query", scope: "vault" });
    await flush();
    expect(posts).toHaveLength(1);
    expect(posts[0].body.message).toBe("[Error] database error: disk I/O error");
    expect(posts[0].body.metadata).toMatchObject({ source: "ipc", backendErrorKind: "database error" });
  });

  it("texts are not objects: the same text is reported again up to the repeat limit", async () => {
    const { reporter, posts } = setup();
    reporter.setEnabled(true);
    reporter.captureException("lost");
    reporter.captureException("lost");
    await flush();
    expect(posts).toHaveLength(2);
  });
});

describe("the event", () => {
  it("carries the keys in order, with the context, the device line and the metadata", async () => {
    const { reporter, env, posts, fetch } = setup();
    reporter.setEnabled(true);
    reporter.setContext({
      platform: "Linux",
      osVersion: "Debian 12",
      arch: "x86_64",
      appVersion: "0.1.0",
      webviewVersion: "2.44.2",
      totalRamGb: 8,
    });
    reporter.setContextCollector(async () => ({ view: "all-vault" }));
    env.advance(61_900);
    const error = Object.assign(new TypeError("bad value for zoe@example.org\nsecond line", { cause: "root" }), { status: 422 });
    error.stack = "TypeError: bad\n    at f (/home/zoe/app.js:1:2)";
    reporter.captureException(error, { source: "vision", environment: "caller's", feature: "vision.decompose" }, "fatal");
    await flush();

    expect(fetch).toHaveBeenCalledTimes(1);
    const [{ url, init, body }] = posts;
    expect(url).toBe(ENDPOINT);
    expect(init).toMatchObject({
      method: "POST",
      keepalive: true,
      headers: { "content-type": "application/json", "x-project-key": TEST_PROJECT_KEY },
    });
    expect(Object.keys(body)).toEqual([
      "message",
      "stack",
      "level",
      "platform",
      "app_version",
      "user_anonymous_id",
      "device_info",
      "metadata",
    ]);
    expect(body).toMatchObject({
      message: "[TypeError] bad value for [REDACTED](email)",
      stack: "TypeError: bad\n    at f ([REDACTED](path):1:2)",
      level: "fatal",
      platform: "Linux",
      app_version: "0.1.0",
      user_anonymous_id: "anon-00000000-0000-4000-8000-000000000001",
      device_info: "Linux Debian 12 (x64) · WebKit 2.44.2 (AppleWebKit 605.1.15) · 8 GB RAM",
    });
    expect(body.metadata).toEqual({
      osVersion: "Debian 12",
      arch: "x86_64",
      webviewVersion: "2.44.2",
      totalRamGb: 8,
      userAgent: env.userAgent,
      environment: "caller's",
      app: { view: "all-vault" },
      occurredAt: new Date(TEST_START + 61_900).toISOString(),
      isOnline: true,
      sessionDurationSec: 61,
      locale: "en-GB",
      errorName: "TypeError",
      statusCode: 422,
      causes: ["root"],
      source: "vision",
      feature: "vision.decompose",
    });
    expect(Object.keys(body.metadata)[5]).toBe("environment");
  });

  it("leaves out what is unknown: context, online flag, locale, stack", async () => {
    const { reporter, env, posts } = setup({ isOnline: () => undefined, locale: undefined });
    reporter.setEnabled(true);
    env.advance(-5000);
    reporter.captureException({ code: 7 });
    await flush();
    const [{ body }] = posts;
    expect(Object.keys(body)).toEqual(["message", "level", "user_anonymous_id", "device_info", "metadata"]);
    expect(body.message).toBe('{"code":7}');
    expect(body.device_info).toBe("Unknown OS · WebKit (AppleWebKit 605.1.15)");
    expect(body.metadata).toEqual({
      userAgent: env.userAgent,
      environment: "production",
      occurredAt: new Date(TEST_START - 5000).toISOString(),
      sessionDurationSec: 0,
    });
  });

  it("cuts a 10,000-character stack to 6,000 and a long message to 1,000", async () => {
    const { reporter, posts } = setup();
    reporter.setEnabled(true);
    const error = new Error("m");
    error.stack = "s ".repeat(5000);
    reporter.captureException(error);
    reporter.captureException("t ".repeat(1000));
    await flush();
    expect(posts[0].body.stack).toBe("s ".repeat(3000) + "… (truncated)");
    expect(posts[1].body.message).toBe("t ".repeat(500) + "… (truncated)");
  });

  it("sends nothing from a development build unless asked, and only logs it", async () => {
    const log = vi.fn();
    const { reporter, posts } = setup({ environment: "development", logLocally: log });
    reporter.setEnabled(true);
    reporter.captureException(new Error("dev"), { source: "query" });
    await flush();
    expect(posts).toHaveLength(0);
    expect(reporter.getState().sent).toBe(0);
    expect(log).toHaveBeenCalledWith("[telemetry] not sent (development): [Error] dev", expect.objectContaining({ source: "query" }));

    const asked = setup({ environment: "development", devReportingEnabled: true });
    asked.reporter.setEnabled(true);
    asked.reporter.captureException(new Error("dev"));
    await flush();
    expect(asked.posts).toHaveLength(1);
  });
});

describe("the context collector", () => {
  async function sendWith(collector: () => Promise<unknown>) {
    vi.useFakeTimers();
    const { reporter, posts } = setup();
    reporter.setEnabled(true);
    reporter.setContextCollector(collector);
    reporter.captureException(new Error("x"));
    return { posts };
  }

  it("is waited for 1,500 ms at most; a late answer costs only the app key", async () => {
    const { posts } = await sendWith(() => new Promise(() => {}));
    await vi.advanceTimersByTimeAsync(1499);
    expect(posts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(posts).toHaveLength(1);
    expect(posts[0].body.metadata).not.toHaveProperty("app");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("an answer in time is sent as app, and the timer is cleared", async () => {
    const { posts } = await sendWith(() => new Promise((resolve) => setTimeout(() => resolve({ provider: "gemini" }), 1400)));
    await vi.advanceTimersByTimeAsync(1400);
    expect(posts[0].body.metadata.app).toEqual({ provider: "gemini" });
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each<[string, () => Promise<unknown>]>([
    ["a rejecting collector", () => Promise.reject(new Error("no"))],
    [
      "a throwing collector",
      () => {
        throw new Error("no");
      },
    ],
  ])("%s costs only the app key", async (_, collector) => {
    const { posts } = await sendWith(collector);
    await vi.advanceTimersByTimeAsync(0);
    expect(posts).toHaveLength(1);
    expect(posts[0].body.metadata).not.toHaveProperty("app");
  });
});

describe("the anonymous id", () => {
  it("is made on the first send and persists across sessions", async () => {
    const storage = new MemoryStorage();
    const first = setup({ storage });
    first.reporter.init();
    expect(storage.items.size).toBe(0);
    first.reporter.setEnabled(true);
    first.reporter.captureException(new Error("a"));
    await flush();
    const id = first.posts[0].body.user_anonymous_id;
    expect(id).toMatch(/^anon-[0-9a-f-]{36}$/);
    expect(storage.getItem(ANONYMOUS_ID_KEY)).toBe(id);

    const next = setup({ storage, randomId: () => "ffffffff-ffff-4fff-bfff-ffffffffffff" });
    next.reporter.setEnabled(true);
    next.reporter.captureException(new Error("b"));
    await flush();
    expect(next.posts[0].body.user_anonymous_id).toBe(id);
  });

  it("is left out when storage throws, and is fresh per event without storage", async () => {
    const throwing = {
      getItem: () => {
        throw new Error("SecurityError");
      },
      setItem: () => {},
    };
    const broken = setup({ storage: throwing });
    broken.reporter.setEnabled(true);
    broken.reporter.captureException(new Error("a"));
    await flush();
    expect(broken.posts[0].body).not.toHaveProperty("user_anonymous_id");

    const none = setup({ storage: null });
    none.reporter.setEnabled(true);
    none.reporter.captureException(new Error("a"));
    none.reporter.captureException(new Error("b"));
    await flush();
    const [a, b] = none.posts.map((post) => post.body.user_anonymous_id);
    expect(a).toMatch(/^anon-/);
    expect(b).toMatch(/^anon-/);
    expect(a).not.toBe(b);
  });
});

describe("the global handlers", () => {
  function dispatch(env: TestEnvironment, type: string, fields: Record<string, unknown>) {
    (env.target as EventTarget).dispatchEvent(Object.assign(new Event(type), fields));
  }

  it("report window errors and unhandled rejections while listening", async () => {
    const { reporter, env, posts } = setup();
    reporter.init();
    reporter.init();
    reporter.setEnabled(true);
    dispatch(env, "error", { error: new RangeError("r") });
    dispatch(env, "error", { error: null, message: "Uncaught boom" });
    dispatch(env, "error", { error: null, message: "" });
    dispatch(env, "unhandledrejection", { reason: "rejected" });
    await flush();
    expect(posts.map((post) => [post.body.message, post.body.metadata.source])).toEqual([
      ["[RangeError] r", "window-error"],
      ["Uncaught boom", "window-error"],
      ["rejected", "unhandled-rejection"],
    ]);

    reporter.setEnabled(false);
    expect(reporter.getState().listening).toBe(false);
    reporter.setEnabled(true);
    dispatch(env, "error", { error: new Error("after") });
    await flush();
    // Switched off and on again, the handlers are back.
    expect(posts).toHaveLength(4);
  });
});

describe("never throwing", () => {
  it.each<[string, Partial<ErrorReporterEnvironment>, unknown]>([
    [
      "a failing clock",
      {
        now: (() => {
          let calls = 0;
          return () => {
            if (++calls > 1) throw new Error("clock");
            return 0;
          };
        })(),
      },
      new Error("x"),
    ],
    [
      "an error whose every member throws",
      {},
      new Proxy(new Error("p"), {
        get() {
          throw new Error("trap");
        },
      }),
    ],
    [
      "a fetch that throws at once",
      {
        fetch: () => {
          throw new TypeError("blocked");
        },
      },
      new Error("x"),
    ],
  ])("%s", async (_, overrides, value) => {
    const { reporter } = setup(overrides);
    reporter.setEnabled(true);
    expect(() => reporter.captureException(value)).not.toThrow();
    await flush();
  });
});

describe("the manual report", () => {
  it("goes out while consent is refused, uncounted and beyond the limits", async () => {
    const { reporter, posts } = setup();
    reporter.setEnabled(true);
    for (let i = 0; i < 30; i++) reporter.captureException(new Error(`e${i}`));
    reporter.setEnabled(false);
    expect(await reporter.sendUserReport("The grid froze; my key sk-abcdefghijkl1234 was in /Users/ann/x")).toBe(true);
    expect(await reporter.sendUserReport("again")).toBe(true);
    expect(posts).toHaveLength(32);
    expect(reporter.getState().sent).toBe(30);
    const { body } = posts[30];
    expect(Object.keys(body)).toEqual(["message", "level", "user_anonymous_id", "device_info", "metadata"]);
    expect(body).toMatchObject({ message: "User bug report", level: "warn" });
    expect(body.metadata).toMatchObject({
      source: "manual-report",
      userReport: "The grid froze; my key [REDACTED] was in [REDACTED](path)",
    });
  });

  it("keeps 2,000 characters of the user's text", async () => {
    const { reporter, posts } = setup();
    const text = "word ".repeat(500);
    await reporter.sendUserReport(text);
    expect(posts[0].body.metadata.userReport).toBe(text.slice(0, 2000) + "… (truncated)");
    expect(posts[0].body.metadata).not.toHaveProperty("metadataTruncated");
  });

  it("answers false for a failed status and for a failed request", async () => {
    expect(await setup({}, 503).reporter.sendUserReport("x")).toBe(false);
    const unreachable = setup({ fetch: () => Promise.reject(new TypeError("Failed to fetch")) });
    expect(await unreachable.reporter.sendUserReport("x")).toBe(false);
  });
});
