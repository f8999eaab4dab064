// The model-call machinery of the page, in Node: reading a local model download's progress
// stream, and what the request scheduler adds to each call. Each figure is printed beside a
// reference measured in the same run.
//
//   node bench/model_calls.mjs
//
// Goals: 100k progress lines (about 12 MB, in 64 KiB chunks, lines split across chunks) read in
// under 200 ms (reference: JSON.parse of the same lines already split); the scheduler adds under
// 1 ms per call beyond its waits (reference: the same jobs awaited directly).
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { runnerImport } = await import(pathToFileURL(require.resolve("vite")).href);
const load = async (path) => (await runnerImport(fileURLToPath(new URL(path, import.meta.url)), { logLevel: "error" })).module;
const { JsonLineSplitter, readPullLine } = await load("../ui/src/analysis/localServer/ollamaClient.ts");
const { RequestScheduler, schedulerProfileFor } = await load("../ui/src/analysis/providers/scheduler.ts");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
function timeRuns(runs, fn) {
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    const start = performance.now();
    fn();
    times.push(performance.now() - start);
  }
  return median(times);
}

// Progress lines as the server writes them during a download: mostly "pulling <digest>" with
// the bytes so far, padded with a digest to about 120 bytes a line.
const LINES = 100_000;
const lines = Array.from({ length: LINES }, (_, i) =>
  JSON.stringify({ status: `pulling sha256:${"0123456789abcdef".repeat(2)}`, digest: `sha256:${i}`, total: 6_000_000_000, completed: i * 60_000 }),
);
lines.push(JSON.stringify({ status: "success" }));
const bytes = new TextEncoder().encode(lines.join("\n") + "\n");
const CHUNK = 64 * 1024;
const chunks = [];
for (let offset = 0; offset < bytes.length; offset += CHUNK) chunks.push(bytes.subarray(offset, offset + CHUNK));

let seen = 0;
const parse = () => {
  seen = 0;
  const splitter = new JsonLineSplitter((line) => {
    if (readPullLine(line)) seen += 1;
  });
  for (const chunk of chunks) splitter.push(chunk);
  splitter.end();
};
const reference = () => {
  seen = 0;
  for (const line of lines) if (typeof JSON.parse(line).status === "string") seen += 1;
};
parse();
reference();
const parseMs = timeRuns(7, parse);
if (seen !== LINES + 1) throw new Error(`read ${seen} lines, expected ${LINES + 1}`);
const referenceMs = timeRuns(7, reference);
console.log(
  `pull progress: ${LINES} lines, ${(bytes.length / 1e6).toFixed(1)} MB in ${chunks.length} chunks of 64 KiB: ` +
    `${parseMs.toFixed(1)} ms (goal under 200 ms; reference JSON.parse of the split lines ${referenceMs.toFixed(1)} ms, ${(parseMs / referenceMs).toFixed(2)}x)`,
);

// The scheduler: 10,000 jobs that each wait one macrotask, three at a time, no spacing.
const JOBS = 10_000;
const job = () => new Promise((resolve) => setImmediate(resolve));
async function direct() {
  const start = performance.now();
  for (let i = 0; i < JOBS; i += 3) await Promise.all([job(), job(), job()]);
  return performance.now() - start;
}
async function scheduled() {
  const scheduler = new RequestScheduler(schedulerProfileFor("openai", "free"));
  const start = performance.now();
  await Promise.all(Array.from({ length: JOBS }, (_, i) => scheduler.run(job, { key: String(i) })));
  return performance.now() - start;
}
await direct();
await scheduled();
const directMs = [];
const scheduledMs = [];
for (let i = 0; i < 5; i += 1) {
  directMs.push(await direct());
  scheduledMs.push(await scheduled());
}
const perCall = (median(scheduledMs) - median(directMs)) / JOBS;
console.log(
  `scheduler: ${JOBS} calls, 3 at a time: ${median(scheduledMs).toFixed(1)} ms, ${(perCall * 1000).toFixed(1)} µs added per call ` +
    `(goal under 1 ms; reference: the same jobs awaited directly ${median(directMs).toFixed(1)} ms)`,
);
