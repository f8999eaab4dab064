// Spans of the page's own work, for the benches that look for what holds the page's thread where
// no profiler can be had (the real window). Recorded only in the test-endpoints build and only
// once a bench's probe has set `window.__qnStages`; the normal build keeps none of it.
import { TEST_ENDPOINTS_MODE } from "./endpoints";

export interface StageSpan {
  stage: string;
  start: number;
  end: number;
}

const recording = import.meta.env.MODE === TEST_ENDPOINTS_MODE;

function spans(): StageSpan[] | undefined {
  return recording ? (globalThis as { __qnStages?: StageSpan[] }).__qnStages : undefined;
}

/** Records a span that began at `start` and ends now. */
export function recordStage(stage: string, start: number): void {
  spans()?.push({ stage, start, end: performance.now() });
}

/** Runs `work`, recording how long it held the thread. */
export function timeStage<T>(stage: string, work: () => T): T {
  const list = spans();
  if (!list) return work();
  const start = performance.now();
  try {
    return work();
  } finally {
    list.push({ stage, start, end: performance.now() });
  }
}

/**
 * Runs `work` and records until the microtasks it queued have run: React renders a store's
 * change in a microtask after the listener that announced it.
 */
export function timeStageWithRender(stage: string, work: () => void): void {
  const list = spans();
  if (!list) return work();
  const start = performance.now();
  try {
    work();
  } finally {
    queueMicrotask(() => list.push({ stage, start, end: performance.now() }));
  }
}
