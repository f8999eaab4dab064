import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { unloadVisionModel } from "../providers/visionCall";
import { createSchedulerPool } from "./schedulerPool";

vi.mock("../providers/visionCall", () => ({ unloadVisionModel: vi.fn() }));

const unload = vi.mocked(unloadVisionModel);
const never = () => new Promise<never>(() => {});

let backEnd: FakeBackEnd;

beforeEach(() => {
  backEnd = installFakeBackEnd();
  unload.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("the scheduler pool", () => {
  it("keeps one scheduler a provider and moves it to the rate tier the user picked meanwhile", async () => {
    const pool = createSchedulerPool();
    const gemini = await pool.schedulerFor("gemini");
    backEnd.settings.set("gemini_rate_tier", "paid");
    expect(await pool.schedulerFor("gemini")).toBe(gemini);
    expect(await pool.schedulerFor("openai")).not.toBe(gemini);
    // The free tier starts one call and spaces the next; the paid one starts three at once.
    const runs = [1, 2, 3].map(() => gemini.run(never).catch(() => "cancelled"));
    expect(gemini.inFlight).toBe(3);
    pool.cancelAll([]);
    expect(await Promise.all(runs)).toEqual(["cancelled", "cancelled", "cancelled"]);
  });

  it("unloads the local model a minute after its last job, and never a cloud model", async () => {
    const pool = createSchedulerPool();
    const local = await pool.schedulerFor("ollama");
    const cloud = await pool.schedulerFor("gemini");
    vi.useFakeTimers();
    await cloud.run(async () => "described");
    await local.run(async () => "described");
    await vi.advanceTimersByTimeAsync(59_000);
    // Work came again and runs long: the model stays loaded through it, and a minute after it.
    let finish!: () => void;
    const long = local.run(() => new Promise<string>((resolve) => (finish = () => resolve("described"))));
    await vi.advanceTimersByTimeAsync(120_000);
    finish();
    await long;
    await vi.advanceTimersByTimeAsync(59_000);
    expect(unload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(unload).toHaveBeenCalledTimes(1);
  });

  it("remembers a cancel that came before the image's job reached a scheduler, until it is taken or a new analysis starts", () => {
    const pool = createSchedulerPool();
    pool.cancel("a");
    pool.cancelAll(["b", "c"]);
    pool.forgetCancel("c");
    expect(["a", "a", "b", "c"].map(pool.takeCancelled)).toEqual([true, false, true, false]);
  });
});
