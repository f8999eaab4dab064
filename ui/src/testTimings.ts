// Time limits a test build may shorten, so that a browser test of a model that never answers
// takes seconds: the page's query (?timing.modelAttemptTimeoutMs=2000) names the limit. Only the
// test build (Vite's mode "test-endpoints") reads it; a normal build keeps none of it.
import { TEST_ENDPOINTS_MODE } from "./endpoints";

export interface TestTimings {
  /** Time limit of one attempt on one cloud model. */
  modelAttemptTimeoutMs?: number;
}

/** The limits given in the query; only whole positive numbers count. */
export function timingsGivenAtRunTime(search: string): TestTimings {
  const given = new URLSearchParams(search).get("timing.modelAttemptTimeoutMs");
  const ms = given !== null && /^\d+$/.test(given) ? Number(given) : 0;
  return ms > 0 ? { modelAttemptTimeoutMs: ms } : {};
}

export const TEST_TIMINGS: Readonly<TestTimings> =
  import.meta.env.MODE === TEST_ENDPOINTS_MODE && typeof window !== "undefined" ? timingsGivenAtRunTime(window.location.search) : {};
