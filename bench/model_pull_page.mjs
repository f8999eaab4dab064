// The AI settings' local model page in Chromium while a model download streams 200 progress
// lines a second, read from a performance trace. Goal: frame p95 under 20 ms and no main-thread
// task over 50 ms. Reference, measured in the same browser and run: the same page with no
// download. A small loop of animation frames runs in both, so the compositor draws every frame
// and a busy main thread shows as late frames.
//
//   node bench/model_pull_page.mjs [--devserver BIN] [--ui DIR] [--seconds N] [--trace-dir OUT]
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const args = {};
for (let index = 2; index < process.argv.length; index += 1) {
  const name = process.argv[index].replace(/^--/, "");
  const next = process.argv[index + 1];
  args[name] = next === undefined || next.startsWith("--") ? "true" : ((index += 1), next);
}
const ROOT = resolve(new URL("..", import.meta.url).pathname);
const devserverBin = resolve(args.devserver ?? join(ROOT, "build/bench/tools/devserver/quillnook-devserver"));
const uiDir = resolve(args.ui ?? join(ROOT, "ui/dist"));
const SECONDS = Number(args.seconds ?? 5);
const LINES_PER_SECOND = 200;
const TOTAL_BYTES = 2_000_000_000;

// ---- A local model server that streams its download slowly ---------------------------------

function startModelServer() {
  const cors = { "access-control-allow-origin": "*", "access-control-allow-methods": "GET, POST, OPTIONS", "access-control-allow-headers": "*" };
  const json = (response, value) => response.writeHead(200, { "content-type": "application/json", ...cors }).end(JSON.stringify(value));
  const stats = { lines: 0 };
  const server = createServer((request, response) => {
    request.resume();
    const path = (request.url ?? "").replace(/^\/ollama/, "");
    if (request.method === "OPTIONS") return response.writeHead(204, cors).end();
    if (path === "/api/version") return json(response, { version: "0.7.1" });
    if (path === "/api/tags") return json(response, { models: [{ name: "qwen2.5vl:7b", size: 6e9, digest: "d", modified_at: "", details: {} }] });
    if (path === "/api/ps") return json(response, { models: [] });
    if (path === "/api/pull") {
      response.writeHead(200, { "content-type": "application/x-ndjson", ...cors });
      const started = Date.now();
      let sent = 0;
      // Ten lines every 50 ms: 200 a second, for as long as the page keeps reading.
      const timer = setInterval(() => {
        const due = Math.floor(((Date.now() - started) / 1000) * LINES_PER_SECOND);
        let text = "";
        for (; sent < due; sent += 1) {
          text += JSON.stringify({ status: "pulling 6a0746a1ec1a", digest: "sha256:6a0746a1ec1a", total: TOTAL_BYTES, completed: Math.min(TOTAL_BYTES, sent * 400_000) }) + "\n";
        }
        stats.lines = sent;
        if (text) response.write(text);
      }, 50);
      response.on("close", () => clearInterval(timer));
      return;
    }
    response.writeHead(404, cors).end();
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => done({ url: `http://127.0.0.1:${server.address().port}/ollama`, stats, stop: () => (server.closeAllConnections(), server.close()) })),
  );
}

// ---- Devserver -----------------------------------------------------------------------------

function startDevserver(root) {
  const dataDir = join(root, "com.quillnook.app");
  const home = join(root, "home");
  mkdirSync(home, { recursive: true });
  const child = spawn(devserverBin, ["--data-dir", dataDir, "--port", "0", "--ui", uiDir], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(root, "cache") },
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  return new Promise((done, fail) => {
    let stdout = "";
    const timer = setTimeout(() => fail(new Error(`the devserver did not start\n${stderr}`)), 60_000);
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
      const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(stdout);
      if (match) {
        clearTimeout(timer);
        done({ url: match[1], stop: () => child.kill("SIGTERM") });
      }
    });
    child.once("exit", (code) => fail(new Error(`the devserver exited with ${code}\n${stderr}`)));
  });
}

const invoke = async (server, command, body) =>
  (await fetch(`${server.url}/invoke/${command}`, { method: "POST", body: JSON.stringify(body) })).json();

// ---- Trace ---------------------------------------------------------------------------------

const percentile = (sorted, q) => (sorted.length === 0 ? 0 : sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]);

function readTrace(buffer) {
  const events = JSON.parse(buffer.toString()).traceEvents ?? [];
  const threadNames = new Map();
  for (const event of events) if (event.ph === "M" && event.name === "thread_name") threadNames.set(`${event.pid}:${event.tid}`, event.args.name);
  const draws = new Map();
  for (const event of events) if (event.name === "DrawFrame") draws.set(event.pid, [...(draws.get(event.pid) ?? []), event.ts]);
  const [pid, drawTimes] = [...draws].sort((a, b) => b[1].length - a[1].length)[0] ?? [undefined, []];
  const times = [...drawTimes].sort((a, b) => a - b);
  const intervals = times.slice(1).map((ts, index) => (ts - times[index]) / 1000).sort((a, b) => a - b);
  const tasks = events
    .filter((event) => event.pid === pid && event.ph === "X" && (event.name === "RunTask" || event.name === "ThreadControllerImpl::RunTask"))
    .filter((event) => threadNames.get(`${event.pid}:${event.tid}`) === "CrRendererMain")
    .map((event) => event.dur / 1000)
    .sort((a, b) => a - b);
  return {
    frames: intervals.length,
    p50: percentile(intervals, 0.5),
    p95: percentile(intervals, 0.95),
    over20: intervals.filter((ms) => ms > 20).length,
    longestTask: tasks.at(-1) ?? 0,
    tasksOver50: tasks.filter((ms) => ms > 50).length,
    busyMs: tasks.reduce((sum, ms) => sum + ms, 0),
  };
}

const CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "toplevel"];

async function traced(browser, page, name) {
  await browser.startTracing(page, { categories: CATEGORIES });
  // A small box repainted every frame keeps the page drawing in both runs.
  await page.evaluate(
    (ms) =>
      new Promise((done) => {
        const box = Object.assign(document.createElement("div"), { style: "position:fixed;left:0;bottom:0;width:4px;height:4px" });
        document.body.append(box);
        const end = performance.now() + ms;
        const step = (now) => {
          box.style.background = `rgb(${Math.floor(now) % 256}, 0, 0)`;
          if (now < end) requestAnimationFrame(step);
          else (box.remove(), done());
        };
        requestAnimationFrame(step);
      }),
    SECONDS * 1000,
  );
  const buffer = await browser.stopTracing();
  if (args["trace-dir"]) writeFileSync(join(args["trace-dir"], `${name}.json`), buffer);
  return readTrace(buffer);
}

const fmt = (trace) =>
  `frame p50 ${trace.p50.toFixed(1)} ms, p95 ${trace.p95.toFixed(1)} ms, ${trace.over20} of ${trace.frames} frames over 20 ms; ` +
  `longest main-thread task ${trace.longestTask.toFixed(1)} ms (${trace.tasksOver50} over 50 ms), main thread busy ${((trace.busyMs / (SECONDS * 1000)) * 100).toFixed(1)} %`;

// ---- Run -----------------------------------------------------------------------------------

const root = mkdtempSync(join(tmpdir(), "qn-bench-pull-"));
const modelServer = await startModelServer();
const server = await startDevserver(root);
const browser = await chromium.launch({
  executablePath: args.chromium ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"],
});
try {
  for (const [key, value] of [
    ["has_completed_onboarding", "true"],
    ["vision_provider", "ollama"],
    ["ollama_base_url", modelServer.url],
    ["ollama_model", "qwen2.5vl:7b"],
  ]) {
    await invoke(server, "set_app_setting", { key, value });
  }
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 800 } })).newPage();
  await page.goto(server.url);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.locator(".settings-nav").getByRole("button", { name: "Vision Providers", exact: true }).click();
  const card = page.locator('.vision-model-card[data-model="moondream:latest"]');
  const install = card.getByRole("button", { name: /Install/ });
  await install.waitFor();
  await card.scrollIntoViewIfNeeded();

  const reference = await traced(browser, page, "no-pull");
  await install.click();
  await card.getByRole("progressbar").waitFor();
  const linesBefore = modelServer.stats.lines;
  const pulling = await traced(browser, page, "pull");
  const linesDuring = modelServer.stats.lines - linesBefore;
  const shown = Number(await card.getByRole("progressbar").getAttribute("aria-valuenow"));
  await card.getByRole("button", { name: "Cancel" }).click();

  console.log(`download streaming ${LINES_PER_SECOND} lines a second (${linesDuring} lines in ${SECONDS} s, bar at ${shown}%): ${fmt(pulling)}`);
  console.log(`reference, the same page with no download: ${fmt(reference)}`);
  const met = pulling.p95 < 20 && pulling.longestTask <= 50;
  console.log(`goal (frame p95 under 20 ms, no task over 50 ms): ${met ? "met" : "NOT met"}`);
} finally {
  await browser.close();
  server.stop();
  modelServer.stop();
  rmSync(root, { recursive: true, force: true });
}
