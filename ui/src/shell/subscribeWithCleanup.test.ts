// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { subscribeWithCleanup } from "./subscribeWithCleanup";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("subscribeWithCleanup", () => {
  it("unsubscribes on dispose after the registration answered", async () => {
    const unsubscribe = vi.fn();
    const dispose = subscribeWithCleanup(async () => unsubscribe);
    await flush();
    expect(unsubscribe).not.toHaveBeenCalled();
    dispose();
    dispose();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("unsubscribes exactly once when dispose comes before the registration answers", async () => {
    const registration = deferred<() => void>();
    const unsubscribe = vi.fn();
    const dispose = subscribeWithCleanup(() => registration.promise);
    dispose();
    dispose();
    expect(unsubscribe).not.toHaveBeenCalled();
    registration.resolve(unsubscribe);
    await flush();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });

  it("keeps mount, unmount and mount again apart: each registration is disposed once", async () => {
    const first = deferred<() => void>();
    const second = deferred<() => void>();
    const unsubscribeFirst = vi.fn();
    const unsubscribeSecond = vi.fn();
    const disposeFirst = subscribeWithCleanup(() => first.promise);
    disposeFirst();
    subscribeWithCleanup(() => second.promise);
    second.resolve(unsubscribeSecond);
    first.resolve(unsubscribeFirst);
    await flush();
    expect(unsubscribeFirst).toHaveBeenCalledTimes(1);
    expect(unsubscribeSecond).not.toHaveBeenCalled();
  });

  it.each([
    [
      "throws",
      () => {
        throw new Error("boom");
      },
    ],
    ["rejects", () => Promise.reject(new Error("boom"))],
  ])("ignores an unsubscribe that %s", async (_name, unsubscribe) => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      const dispose = subscribeWithCleanup(async () => unsubscribe);
      await flush();
      expect(() => dispose()).not.toThrow();
      await flush();
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });

  it.each([
    ["rejects", () => Promise.reject(new Error("no bridge"))],
    [
      "throws before answering",
      () => {
        throw new Error("no bridge");
      },
    ],
  ])("logs one console error when the registration %s, and dispose does nothing", async (_name, register) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const dispose = subscribeWithCleanup(register as () => Promise<() => void>);
    await flush();
    expect(log).toHaveBeenCalledTimes(1);
    expect(String(log.mock.calls[0][0])).toContain("registration failed");
    expect(() => dispose()).not.toThrow();
  });
});
