import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { COMMAND_NAMES } from "./bindings";
import {
  BACKEND_ERROR_KIND_PATTERN,
  commands,
  retrySecureStorageUnlockAndTrack,
  setCommandErrorReporter,
  unlockSecureStorageAndTrack,
  unwrapCommandResult,
  wrapCommandResult,
  type CommandResultEnvelope,
} from "./client";
import { SecureStorageUnlockStore, setSecureStorageStatus } from "./secureStorage";
import { devserverFetch, type Answer } from "./testing/pageBridges";
import { createHttpTransport, setTransport, type Transport } from "./transport";

const capture = vi.fn();
const status = () => SecureStorageUnlockStore.getSnapshot().status;

function useBackEnd(answer: Answer) {
  const server = devserverFetch(answer);
  setTransport(createHttpTransport({ fetch: server.fetch }));
  return server;
}

beforeEach(() => {
  capture.mockReset();
  setCommandErrorReporter(capture);
  setSecureStorageStatus("unknown");
});
afterEach(() => {
  setTransport(null);
  setCommandErrorReporter(null);
  vi.useRealTimers();
});

describe("the generated client over the transport", () => {
  it("has one method per command, each calling its own command", async () => {
    const server = useBackEnd(() => null);
    const methods = Object.entries(commands) as Array<[string, (...args: unknown[]) => Promise<unknown>]>;
    expect(methods).toHaveLength(COMMAND_NAMES.length);
    for (const [, method] of methods) await method(...Array.from({ length: method.length }, (_, i) => `a${i}`));
    expect(server.calls.map(([command]) => command)).toEqual([...COMMAND_NAMES]);
  });

  it("sends an argument left out as an absent key and null as null", async () => {
    const server = useBackEnd(() => null);
    await commands.importSourceImage("/tmp/a.png", null, "imp-1");
    await (commands.updatePersona as (...a: unknown[]) => Promise<unknown>)("p1", "Name");
    expect(server.requests.map((r) => r.init?.body)).toEqual([
      '{"sourcePath":"/tmp/a.png","initialPersonaId":null,"importId":"imp-1"}',
      '{"id":"p1","name":"Name"}',
    ]);
  });

  it("answers an ok envelope with the command's data", async () => {
    useBackEnd((command, args) => (command === "get_app_setting" ? `value of ${args.key}` : null));
    await expect(commands.getAppSetting("theme")).resolves.toEqual({ status: "ok", data: "value of theme" });
  });

  it("answers an error envelope with the back end's text, and unwrapping it reports an infrastructure kind", async () => {
    useBackEnd(() => {
      throw "database error: disk I/O error";
    });
    const envelope = await commands.listPersonas();
    expect(envelope).toEqual({ status: "error", error: "database error: disk I/O error" });
    expect(capture).not.toHaveBeenCalled();
    let thrown: unknown;
    try {
      unwrapCommandResult(envelope);
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(Error);
    expect((thrown as Error).message).toBe("database error: disk I/O error");
    expect(capture).toHaveBeenCalledOnce();
    // The very object thrown is the one reported, so a later report of it is recognised.
    expect(capture.mock.calls[0][0]).toBe(thrown);
    expect(capture.mock.calls[0][1]).toEqual({ source: "ipc", backendErrorKind: "database error" });
  });

  it("keeps bridge failures as rejections of the same Error, with no report and no status change", async () => {
    const fault = new TypeError("Failed to fetch");
    setTransport({ kind: "http", invoke: () => Promise.reject(fault), listen: vi.fn(), convertFileSrc: vi.fn() } as Transport);
    await expect(commands.listPersonas()).rejects.toBe(fault);
    await expect(commands.getRuntimeInfo()).rejects.toBe(fault);
    expect(capture).not.toHaveBeenCalled();
    expect(status()).toBe("unknown");
  });
});

describe("wrapCommandResult", () => {
  it.each<[string, () => Promise<unknown>, CommandResultEnvelope<unknown>]>([
    ["a value", () => Promise.resolve({ id: 1 }), { status: "ok", data: { id: 1 } }],
    ["null", () => Promise.resolve(null), { status: "ok", data: null }],
    ["a rejected text", () => Promise.reject("not found: x"), { status: "error", error: "not found: x" }],
    ["a rejected non-text, untouched", () => Promise.reject({ code: 3 }), { status: "error", error: { code: 3 } as never }],
  ])("wraps %s", async (_, call, expected) => {
    await expect(wrapCommandResult(call())).resolves.toEqual(expected);
  });

  it("rethrows an Error rejection as the same object", async () => {
    const fault = new Error("bridge gone");
    await expect(wrapCommandResult(Promise.reject(fault))).rejects.toBe(fault);
  });
});

describe("unwrapCommandResult side effects", () => {
  it.each<[string, string, string | null, "unknown" | "canceled"]>([
    ["database", "database error: no such table: personas", "database error", "unknown"],
    ["database pool", "database pool error: timed out waiting for connection", "database pool error", "unknown"],
    ["migration", "migration error: step 7 failed", "migration error", "unknown"],
    ["io", "io error: No space left on device", "io error", "unknown"],
    ["secure storage", "secure storage error: Secret Service failed", "secure storage error", "unknown"],
    ["background task", "background task error: task panicked", "background task error", "unknown"],
    ["invalid path, hidden from users yet not reported", "invalid path: unknown provider name: foo", null, "unknown"],
    ["not found", "not found: persona p1", null, "unknown"],
    ["invalid input", "invalid input: name must not be empty", null, "unknown"],
    ["oauth", "oauth error: state mismatch", null, "unknown"],
    ["import cancelled", "import cancelled", null, "unknown"],
    ["unknown command", "Command no_such not found", null, "unknown"],
    ["missing key", "command set_app_setting missing required key value", null, "unknown"],
    ["bad argument", "invalid args `limit` for command `get_cooccurring_tags`: invalid value: integer `-1`, expected u32", null, "unknown"],
    ["a locked keychain", "secure storage locked: the keychain prompt was canceled", null, "canceled"],
    ["a kind only at the start", "failed: database error: x", null, "unknown"],
    ["a kind needs its colon", "database error", null, "unknown"],
    ["a kind in its exact case", "Database error: x", null, "unknown"],
  ])("%s", (_, text, reportedKind, statusAfter) => {
    expect(() => unwrapCommandResult({ status: "error", error: text })).toThrow(new Error(text));
    if (reportedKind === null) expect(capture).not.toHaveBeenCalled();
    else expect(capture).toHaveBeenCalledWith(expect.any(Error), { source: "ipc", backendErrorKind: reportedKind });
    expect(status()).toBe(statusAfter);
  });

  it("returns the data of an ok envelope with no side effect", () => {
    const data = { items: [] };
    expect(unwrapCommandResult({ status: "ok", data })).toBe(data);
    expect(capture).not.toHaveBeenCalled();
  });

  it("leaves a caller that reads the envelope itself free of side effects", async () => {
    useBackEnd(() => {
      throw "secure storage locked: canceled";
    });
    const envelope = await commands.getApiKey("openai");
    expect(envelope.status).toBe("error");
    expect(status()).toBe("unknown");
    expect(capture).not.toHaveBeenCalled();
  });

  it("throws the command's error even when the reporter fails", () => {
    setCommandErrorReporter(() => {
      throw new Error("reporter broke");
    });
    expect(() => unwrapCommandResult({ status: "error", error: "io error: x" })).toThrow("io error: x");
  });

  it("gives a non-text error value a readable message", () => {
    expect(() => unwrapCommandResult({ status: "error", error: { code: 3 } as never })).toThrow('{"code":3}');
  });

  it("matches the back-end kinds with the exported pattern", () => {
    expect(BACKEND_ERROR_KIND_PATTERN.exec("database pool error: x")?.[1]).toBe("database pool error");
  });
});

describe("the six raw methods", () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ["unlockSecureStorage", () => commands.unlockSecureStorage(), "unlock_secure_storage", "unlocked"],
    ["retrySecureStorageUnlock", () => commands.retrySecureStorageUnlock(), "retry_secure_storage_unlock", "canceled"],
    ["getRuntimeInfo", () => commands.getRuntimeInfo(), "get_runtime_info", { platform: "linux" }],
    ["setSyncInProgress", () => commands.setSyncInProgress(true), "set_sync_in_progress", null],
    ["devLog", () => commands.devLog("line"), "dev_log", null],
    ["quitApp", () => commands.quitApp(), "quit_app", null],
  ])("%s answers the invoke promise itself, no envelope", async (_, call, command, value) => {
    const answer = Promise.resolve(value);
    const invoke = vi.fn((_command: string, _args: unknown) => answer);
    setTransport({ kind: "webkit", invoke, listen: vi.fn(), convertFileSrc: vi.fn() } as Transport);
    const result = call();
    expect(result).toBe(answer);
    await expect(result).resolves.toEqual(value);
    expect(invoke.mock.calls[0][0]).toBe(command);
  });

  it("passes a rejection through unchanged, with no report and no status change", async () => {
    useBackEnd(() => {
      throw "secure storage locked: database error: odd";
    });
    const rejection = await commands.unlockSecureStorage().catch((e: unknown) => e);
    expect(rejection).toBe("secure storage locked: database error: odd");
    await expect(commands.devLog("x")).rejects.toBe("secure storage locked: database error: odd");
    expect(capture).not.toHaveBeenCalled();
    expect(status()).toBe("unknown");
  });
});

describe("SecureStorageUnlockStore", () => {
  it("starts unknown", () => {
    expect(SecureStorageUnlockStore.getSnapshot()).toEqual({ status: "unknown" });
  });

  it("keeps the snapshot object and notifies nobody when the status does not change", () => {
    const listener = vi.fn();
    const stop = SecureStorageUnlockStore.subscribe(listener);
    setSecureStorageStatus("canceled");
    const first = SecureStorageUnlockStore.getSnapshot();
    setSecureStorageStatus("canceled");
    expect(SecureStorageUnlockStore.getSnapshot()).toBe(first);
    expect(listener).toHaveBeenCalledOnce();
    expect(listener).toHaveBeenCalledWith();
    stop();
  });

  it("replaces the snapshot and notifies on every change, in subscription order", () => {
    const order: string[] = [];
    const stopA = SecureStorageUnlockStore.subscribe(() => order.push(`a:${status()}`));
    const stopB = SecureStorageUnlockStore.subscribe(() => order.push(`b:${status()}`));
    const before = SecureStorageUnlockStore.getSnapshot();
    setSecureStorageStatus("canceled");
    const middle = SecureStorageUnlockStore.getSnapshot();
    setSecureStorageStatus("unlocked");
    const after = SecureStorageUnlockStore.getSnapshot();
    expect(order).toEqual(["a:canceled", "b:canceled", "a:unlocked", "b:unlocked"]);
    expect(new Set([before, middle, after]).size).toBe(3);
    stopA();
    setSecureStorageStatus("unavailable");
    expect(order.at(-1)).toBe("b:unavailable");
    expect(order).toHaveLength(5);
    stopB();
  });

  it("notifies the other listeners when one throws, and the caller carries on", () => {
    vi.useFakeTimers();
    const stopBad = SecureStorageUnlockStore.subscribe(() => {
      throw new Error("listener failed");
    });
    const good = vi.fn();
    const stopGood = SecureStorageUnlockStore.subscribe(good);
    expect(() => unwrapCommandResult({ status: "error", error: "secure storage locked: x" })).toThrow("secure storage locked: x");
    expect(good).toHaveBeenCalledOnce();
    expect(() => vi.runAllTimers()).toThrow("listener failed");
    stopBad();
    stopGood();
  });
});

describe("unlock and retry with tracking", () => {
  it.each<[string, () => Promise<unknown>, string]>([
    ["unlockSecureStorageAndTrack", unlockSecureStorageAndTrack, "unlock_secure_storage"],
    ["retrySecureStorageUnlockAndTrack", retrySecureStorageUnlockAndTrack, "retry_secure_storage_unlock"],
  ])("%s records each answer and returns it", async (_, track, command) => {
    const answers = ["canceled", "canceled", "unlocked"];
    const server = useBackEnd(() => answers.shift());
    const listener = vi.fn();
    const stop = SecureStorageUnlockStore.subscribe(listener);
    await expect(track()).resolves.toBe("canceled");
    await expect(track()).resolves.toBe("canceled");
    expect(status()).toBe("canceled");
    await expect(track()).resolves.toBe("unlocked");
    expect(status()).toBe("unlocked");
    expect(listener).toHaveBeenCalledTimes(2);
    expect(server.calls.map(([c]) => c)).toEqual([command, command, command]);
    stop();
  });

  it("lets a failed call reject and leaves the status alone", async () => {
    setSecureStorageStatus("canceled");
    useBackEnd(() => {
      throw "state not managed";
    });
    await expect(unlockSecureStorageAndTrack()).rejects.toBe("state not managed");
    await expect(retrySecureStorageUnlockAndTrack()).rejects.toBe("state not managed");
    expect(status()).toBe("canceled");
  });
});
