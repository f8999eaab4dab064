import { onlineManager } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createQueryClient } from "./queryClient";
import { markReportDecided, setCaptureException } from "./errors/reportException";
import { subscribeLocalChange } from "./localChange";

afterEach(() => setCaptureException(null));

describe("the data cache's error hooks", () => {
  it("report failed queries and mutations with their source and text scope", async () => {
    const capture = vi.fn();
    setCaptureException(capture);
    const client = createQueryClient();
    const failure = new Error("database error: locked");
    const fail = () => Promise.reject(failure);

    await client.fetchQuery({ queryKey: ["settings", "theme"], queryFn: fail, retry: false }).catch(() => {});
    await client.fetchQuery({ queryKey: [{ id: 1 }], queryFn: fail, retry: false }).catch(() => {});
    await client
      .getMutationCache()
      .build(client, { mutationKey: ["personas"], mutationFn: fail })
      .execute(undefined)
      .catch(() => {});
    await client
      .getMutationCache()
      .build(client, { mutationFn: fail })
      .execute(undefined)
      .catch(() => {});

    expect(capture.mock.calls).toEqual([
      [failure, { source: "query", scope: "settings" }, "error"],
      [failure, { source: "query" }, "error"],
      [failure, { source: "mutation", scope: "personas" }, "error"],
      [failure, { source: "mutation" }, "error"],
    ]);
  });

  it("leave alone a failure whose area has already reported it or keeps it from reports", async () => {
    const capture = vi.fn();
    setCaptureException(capture);
    const client = createQueryClient();
    const decided = new Error("This key cannot read the data already on the drive");
    markReportDecided(decided);
    const undecided = new Error("database error: locked");
    for (const failure of [decided, undecided]) {
      await client.fetchQuery({ queryKey: ["sync", "status"], queryFn: () => Promise.reject(failure), retry: false }).catch(() => {});
      await client
        .getMutationCache()
        .build(client, { mutationKey: ["sync", "unlock"], mutationFn: () => Promise.reject(failure) })
        .execute(undefined)
        .catch(() => {});
    }
    expect(capture.mock.calls.map(([error]) => error)).toEqual([undecided, undecided]);
  });
});

describe("the data cache's local-change notice", () => {
  it("follows every successful mutation except a sync run's", async () => {
    const listener = vi.fn();
    const unsubscribe = subscribeLocalChange(listener);
    const client = createQueryClient();
    const run = (mutationKey: unknown[] | undefined, mutationFn: () => Promise<unknown>) =>
      client
        .getMutationCache()
        .build(client, { mutationKey, mutationFn })
        .execute(undefined)
        .catch(() => {});

    await run(["personas"], () => Promise.resolve(1));
    await run(undefined, () => Promise.resolve(1));
    await run(["sync"], () => Promise.resolve(1));
    await run(["sync-now"], () => Promise.resolve(1));
    await run(["personas"], () => Promise.reject(new Error("no")));
    unsubscribe();
    await run(["personas"], () => Promise.resolve(1));
    expect(listener).toHaveBeenCalledTimes(2);
  });
});

describe("the data cache offline", () => {
  it("still runs queries and mutations: the back end is on this machine", async () => {
    onlineManager.setOnline(false);
    try {
      const client = createQueryClient();
      await expect(client.fetchQuery({ queryKey: ["settings", "theme"], queryFn: async () => "dark" })).resolves.toBe("dark");
      const save = vi.fn(async (title: string) => title);
      await expect(client.getMutationCache().build(client, { mutationFn: save }).execute("new title")).resolves.toBe("new title");
      expect(save).toHaveBeenCalledOnce();
    } finally {
      onlineManager.setOnline(true);
    }
  });
});
