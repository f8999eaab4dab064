import { waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { NewTokenUsageLog } from "../ipc";
import { callsOf, installFakeBackEnd, testQueryClient, type FakeBackEnd } from "../testing/fakeBackEnd";
import { logTokenUsage } from "./logTokenUsage";

const LOG: NewTokenUsageLog = {
  provider: "gemini",
  modelName: "gemini-3.5-flash",
  feature: "decompose",
  sourceImageId: "img-1",
  promptTokens: 10,
  completionTokens: 5,
  totalTokens: 15,
  durationMs: 900,
};

let backEnd: FakeBackEnd;
beforeEach(() => {
  backEnd = installFakeBackEnd();
});

describe("logTokenUsage", () => {
  it("returns at once, records the call and refreshes every usage read, and only those", async () => {
    backEnd.answers.set("record_token_usage", () => ({ ...LOG, id: "u1", createdAt: "2026-01-01 00:00:00" }));
    const client = testQueryClient();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    expect(logTokenUsage(client, LOG)).toBeUndefined();
    expect(invalidate).not.toHaveBeenCalled();
    await waitFor(() => expect(invalidate).toHaveBeenCalledWith({ queryKey: ["token-usage"] }));
    expect(callsOf(backEnd, "record_token_usage")).toEqual([{ log: LOG }]);
  });

  it("only warns when the record fails, and refreshes nothing", async () => {
    backEnd.answers.set("record_token_usage", () => {
      throw "database error: FOREIGN KEY constraint failed";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const client = testQueryClient();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    logTokenUsage(client, LOG);
    await waitFor(() => expect(warn).toHaveBeenCalledTimes(1));
    expect(warn.mock.calls[0][0]).toBe("Failed to record token usage:");
    expect(String(warn.mock.calls[0][1])).toContain("FOREIGN KEY constraint failed");
    expect(invalidate).not.toHaveBeenCalled();
  });

  it("records a call whose server gave counts outside 0..2^32-1 with those counts as unknown (0)", async () => {
    backEnd.answers.set("record_token_usage", () => ({ ...LOG, id: "u1", createdAt: "2026-01-01 00:00:00" }));
    const client = testQueryClient();
    const invalidate = vi.spyOn(client, "invalidateQueries");
    logTokenUsage(client, { ...LOG, promptTokens: -1, completionTokens: 1e308, totalTokens: Number.NaN, durationMs: 12.6 });
    logTokenUsage(client, { ...LOG, promptTokens: 4_294_967_295, completionTokens: 4_294_967_296, totalTokens: 7, durationMs: null });
    await waitFor(() => expect(invalidate).toHaveBeenCalledTimes(2));
    expect(callsOf(backEnd, "record_token_usage")).toEqual([
      { log: { ...LOG, promptTokens: 0, completionTokens: 0, totalTokens: 0, durationMs: 13 } },
      { log: { ...LOG, promptTokens: 4_294_967_295, completionTokens: 0, totalTokens: 7, durationMs: null } },
    ]);
  });
});
