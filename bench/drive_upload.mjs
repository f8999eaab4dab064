// A large original sent to the stand-in drive on 127.0.0.1 by the drive client: as a resumable
// session in chunks, against one multipart request of the same bytes measured in the same run.
//
//   node bench/drive_upload.mjs
//
// Goal: 100 MB through the resumable path within 1.2x the time of one multipart request.
import { createRequire } from "node:module";
import { randomFillSync } from "node:crypto";
import { fileURLToPath, pathToFileURL } from "node:url";

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { runnerImport } = await import(pathToFileURL(require.resolve("vite")).href);
const load = async (path) => (await runnerImport(fileURLToPath(new URL(path, import.meta.url)), { logLevel: "error" })).module;
const { start } = await load("../ui/e2e/standins/drive.ts");
const { GoogleDriveClient } = await load("../ui/src/sync/drive/driveClient.ts");
const { googleDriveConfigAt } = await load("../ui/src/sync/drive/driveConfig.ts");

const SIZE = 100 * 1024 * 1024;
const RUNS = 5;
const bytes = new Uint8Array(SIZE);
for (let at = 0; at < SIZE; at += 65536) randomFillSync(bytes, at, Math.min(65536, SIZE - at));

const standin = await start();
// The reference is one request, which the service itself would refuse at this size.
standin.maxSimpleUploadBytes = Infinity;
const client = new GoogleDriveClient(googleDriveConfigAt(standin.url, standin.client));
const token = standin.issueAccessToken();
const boundary = "bench-boundary";
const encoder = new TextEncoder();
const multipart = new Blob([
  encoder.encode(`--${boundary}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n${JSON.stringify({ name: "ref", parents: ["appDataFolder"] })}\r\n--${boundary}\r\nContent-Type: application/octet-stream\r\n\r\n`),
  bytes,
  encoder.encode(`\r\n--${boundary}--`),
]);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function time(fn) {
  const times = [];
  for (let i = 0; i < RUNS; i += 1) {
    const begun = performance.now();
    await fn(i);
    times.push(performance.now() - begun);
  }
  return median(times);
}

const reference = await time(async () => {
  const response = await fetch(`${standin.url}/upload/drive/v3/files?uploadType=multipart`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": `multipart/related; boundary=${boundary}` },
    body: multipart,
  });
  if (!response.ok) throw new Error(`multipart: ${response.status}`);
  await response.arrayBuffer();
});
const resumable = await time((i) => client.uploadBlob(token, `images/bench-${i}.png`, bytes, undefined, { absent: true }));
const chunks = standin.log.filter((entry) => entry.method === "PUT").length / RUNS;
await standin.stop();

const ratio = resumable / reference;
console.log(`100 MB, one multipart request (reference): ${reference.toFixed(0)} ms`);
console.log(`100 MB, resumable session (${chunks} chunks): ${resumable.toFixed(0)} ms (${ratio.toFixed(2)}x; goal within 1.2x)`);
