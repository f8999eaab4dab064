// The analysis pipeline's page-side costs in Chromium against quillnook-devserver, each beside a
// reference measured in the same run:
//   1. a 12-MP JPEG prepared for the model (in the page and in the preparation worker), against a
//      bare decode, draw and encode of the same file: goal under 300 ms and within 1.3x;
//   2. the transparency scan of an 8000x8000 PNG (read from the file as a stream, and drawn): the
//      exact box, with under 64 MB of memory beyond the decoded picture, against one read of every
//      pixel at once (256 MB of pixels);
//   3. 200 dropped pictures analysed against an instant model stand-in (Gemini, "paid" tier): no
//      main-thread task over 50 ms, against the idle page.
//
//   node bench/analysis_pipeline.mjs <quillnook-devserver> [--analyses-only | --preparation-only] [--profile] [--trace[=SECONDS]] [--cpu-throttle=RATE]
//
// --profile lists where the page's script spent its time during the 200 analyses; --trace records
// a performance trace of the first 30 s of them (or as many as given) and lists what the long tasks did.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [devserver, ...flags] = process.argv.slice(2);
const analysesOnly = flags.includes("--analyses-only");
const preparationOnly = flags.includes("--preparation-only");
const profile = flags.includes("--profile");
const traceFlag = flags.find((flag) => flag === "--trace" || flag.startsWith("--trace="));
const trace = traceFlag !== undefined;
const traceSeconds = traceFlag?.includes("=") ? Number(traceFlag.split("=")[1]) : 30;
// Slows the page's CPU this many times (DevTools' throttling), to calibrate the probe where
// long tasks do occur.
const throttleFlag = flags.find((flag) => flag.startsWith("--cpu-throttle="));
const cpuThrottle = throttleFlag ? Number(throttleFlag.split("=")[1]) : 1;
if (!(cpuThrottle >= 1)) throw new Error("--cpu-throttle takes a rate of 1 or more");
if (!devserver) throw new Error("usage: node bench/analysis_pipeline.mjs <quillnook-devserver>");
const UI = fileURLToPath(new URL("../ui/", import.meta.url));
const BENCH = fileURLToPath(new URL("./", import.meta.url));
const require = createRequire(join(UI, "package.json"));
const vite = await import(pathToFileURL(require.resolve("vite")).href);
const { chromium } = require("playwright-core");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;
const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MB`;
const work = mkdtempSync(join(tmpdir(), "qn-bench-analysis-"));

async function buildPage(name, options, build = {}) {
  const outDir = join(work, `page-${name}`);
  await vite.build({ logLevel: "error", ...options, build: { outDir, emptyOutDir: true, ...build } });
  return outDir;
}

function startDevserver(pageDir, name) {
  const dataDir = join(work, name, "com.quillnook.app");
  const home = join(work, name, "home");
  mkdirSync(home, { recursive: true });
  const child = spawn(devserver, ["--data-dir", dataDir, "--port", "0", "--ui", pageDir], {
    stdio: ["ignore", "pipe", "inherit"],
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") },
  });
  return new Promise((done, fail) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (line) done({ url: line[1], dataDir, stop: () => child.kill() });
    });
    child.once("exit", (code) => fail(new Error(`devserver exited with ${code}`)));
  });
}

async function invoke(server, command, args = {}) {
  const envelope = await (await fetch(`${server.url}/invoke/${command}`, { method: "POST", body: JSON.stringify(args) })).json();
  if (envelope.status !== "ok") throw new Error(`${command}: ${envelope.error}`);
  return envelope.data;
}

const vips = (...args) => execFileSync("vips", args.map(String));

/** A photograph-like picture: noise over a gradient, softened, so it compresses as a photo does. */
function photo(path, width, height) {
  const noise = join(work, "noise.v");
  vips("gaussnoise", noise, width, height, "--mean", 128, "--sigma", 30);
  const soft = join(work, "soft.v");
  vips("gaussblur", noise, soft, 1.2);
  vips("colourspace", soft, `${path}[Q=90]`, "srgb");
}

// Resident and peak resident memory of a process, in bytes.
function memoryOf(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+) kB`).exec(status)[1]) * 1024;
  return { rss: field("VmRSS"), peak: field("VmHWM") };
}

/** The peak memory a call adds over what the browser's renderer and GPU processes held before it. */
async function peakGrowth(browser, page, call) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const system = await browser.newBrowserCDPSession();
  const { processInfo } = await system.send("SystemInfo.getProcessInfo");
  const pids = processInfo.filter((info) => info.type === "renderer" || info.type === "GPU").map((info) => info.id);
  const before = new Map(pids.map((pid) => [pid, memoryOf(pid).rss]));
  // Writing 5 to clear_refs starts a process's peak again from its current size.
  for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, "5");
  const answer = await call();
  const growth = pids.reduce((sum, pid) => sum + Math.max(0, memoryOf(pid).peak - before.get(pid)), 0);
  return { answer, growth };
}

const browser = await chromium.launch({
  executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
  args: ["--no-sandbox", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"],
});
const servers = [];
try {
  if (!analysesOnly) await preparation();
  if (!preparationOnly) await analyses();
} finally {
  await browser.close();
  for (const server of servers) await server.stop();
  rmSync(work, { recursive: true, force: true });
}

// --- 1 and 2: preparation and the transparency scan, on the preparation test page -----------
async function preparation() {
  const prepPage = await buildPage("vision-prep", {
    configFile: false,
    root: join(UI, "e2e/pages/vision-prep"),
    base: "./",
  });
  const prep = await startDevserver(prepPage, "prep");
  servers.push(prep);
  const fixtures = join(prep.dataDir, "images", "bench");
  mkdirSync(fixtures, { recursive: true });
  const twelve = join(fixtures, "photo-12mp.jpg");
  photo(twelve, 4000, 3000);
  const wide = join(fixtures, "border-8000.png");
  vips("black", join(work, "wide.v"), 8000, 8000, "--bands", 4);
  vips("draw_rect", join(work, "wide.v"), "255 0 0 255", 1000, 2000, 6000, 4000, "--fill");
  vips("copy", join(work, "wide.v"), wide);

  const page = await browser.newPage();
  await page.goto(prep.url);
  await page.waitForFunction(() => document.body.dataset.ready === "true");

  const size = await page.evaluate((path) => window.visionPrep.load(path), twelve);
  const times = { bare: [], page: [], worker: [] };
  for (let round = 0; round < 9; round += 1) {
    for (const how of ["bare", "page", "worker"]) {
      const taken = await page.evaluate((how) => window.visionPrep.time(how, 768), how);
      if (round > 1) times[how].push(taken);
    }
  }
  const bare = median(times.bare);
  for (const how of ["page", "worker"]) {
    console.log(
      `12-MP JPEG (4000x3000, ${(size / 2 ** 20).toFixed(1)} MB) prepared at 768 px in the ${how}: ${ms(median(times[how]))}, ` +
        `${(median(times[how]) / bare).toFixed(2)}x (goal under 300 ms and 1.3x; reference: bare decode, draw and encode ${ms(bare)}; median of 7)`,
    );
  }

  await page.evaluate((path) => window.visionPrep.load(path), wide);
  const decoded = await page.evaluate(() => window.visionPrep.decode());
  const expected = { x: 976, y: 1976, width: 6048, height: 4048 };
  const scans = [];
  const scans2d = [];
  const reads = [];
  const timed = (call) => page.evaluate(async (call) => {
    const started = performance.now();
    const box = await window.visionPrep[call]();
    window.__scanMs = performance.now() - started;
    return box;
  }, call);
  const files = [];
  const fileTimes = [];
  const scanTimes = [];
  for (let round = 0; round < 3; round += 1) {
    files.push(await peakGrowth(browser, page, () => timed("scanFile")));
    fileTimes.push(await page.evaluate(() => window.__scanMs));
    scans.push(await peakGrowth(browser, page, () => timed("scan")));
    scanTimes.push(await page.evaluate(() => window.__scanMs));
    scans2d.push(await peakGrowth(browser, page, () => page.evaluate(() => window.visionPrep.scan2d())));
    reads.push(await peakGrowth(browser, page, () => page.evaluate(() => window.visionPrep.fullRead())));
  }
  const readers = await page.evaluate(() => window.visionPrep.scanReaders());
  for (const { answer } of [...files, ...scans, ...scans2d, ...reads]) {
    if (JSON.stringify(answer) !== JSON.stringify(expected)) throw new Error(`box ${JSON.stringify(answer)}, expected ${JSON.stringify(expected)}`);
  }
  const largest = (runs) => mb(Math.max(...runs.map((s) => s.growth)));
  const readGrowth = Math.max(...reads.map((s) => s.growth));
  console.log(
    `transparency scan of an ${decoded.width}x${decoded.height} PNG, read from the file as a stream (as preparation scans a PNG): ` +
      `box ${JSON.stringify(expected)} exact; ${largest(files)} beyond the decoded picture, largest of 3, in ${ms(median(fileTimes))} ` +
      `(goal under 64 MB; reference: one full-frame pixel read ${mb(readGrowth)}); the drawn scan (other pictures, and PNGs the stream cannot read): ` +
      `${largest(scans)} in ${ms(median(scanTimes))} (tiles read through WebGL: page ${readers.page}, worker ${readers.worker}; through the 2D canvas alone ${largest(scans2d)})`,
  );
  await page.close();
}

// --- 3: 200 analyses against an instant stand-in --------------------------------------------
async function analyses() {
  // Profiled, the page keeps its names so the stacks can be read.
  const appPage = await buildPage("app", { root: UI, configFile: join(UI, "vite.config.ts"), mode: "test-endpoints" }, profile ? { minify: false } : {});
  const app = await startDevserver(appPage, "app");
  servers.push(app);
  const { module: models } = await vite.runnerImport(join(UI, "e2e/standins/modelServers.ts"), { logLevel: "error" });
  const standin = await models.start();
  servers.push({ stop: () => standin.stop() });
  const { ANALYSIS_CATEGORY_KEYS } = (await vite.runnerImport(join(UI, "src/library/categories.ts"), { logLevel: "error" })).module;
  const tags = Object.fromEntries(ANALYSIS_CATEGORY_KEYS.map((key) => [key, []]));
  standin.answerText = JSON.stringify({ subject_type: "PHOTO_PERSON", tags: { ...tags, subject: ["1woman", "long dress"] } });
  for (const [key, value] of Object.entries({ has_completed_onboarding: "true", app_language: "en", gemini_rate_tier: "paid" }))
    await invoke(app, "set_app_setting", { key, value });
  await invoke(app, "set_api_key", { provider: "gemini", apiKey: "bench-gemini-key" });

  const pictures = join(work, "pictures");
  mkdirSync(pictures);
  const one = join(pictures, "photo-0.jpg");
  photo(one, 1600, 1200);
  const paths = [one];
  for (let i = 1; i < 200; i += 1) {
    paths.push(join(pictures, `photo-${i}.jpg`));
    execFileSync("cp", [one, paths[i]]);
  }

  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  await context.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  });
  // The probe the real window's run also uses (it has no Long Tasks API), for calibration.
  await context.addInitScript({ content: readFileSync(join(BENCH, "support/blockingProbe.js"), "utf8") });
  const appTab = await context.newPage();
  const query = new URLSearchParams({ "endpoint.gemini": standin.base("gemini"), "endpoint.modelRecommendations": standin.base("recommendations") });
  await appTab.goto(`${app.url}/?${query}`);
  await appTab.getByRole("button", { name: "Add Images" }).waitFor({ timeout: 60_000 });
  const probe = appTab.getByText("Unsupported format: .probe", { exact: false });
  for (let attempt = 0; attempt < 30 && (await probe.count()) === 0; attempt += 1) {
    await fetch(`${app.url}/test/drop`, { method: "POST", body: JSON.stringify({ paths: [join(work, "ready.probe")] }) });
    await probe.first().waitFor({ timeout: 1000 }).catch(() => {});
  }

  if (cpuThrottle > 1) await (await context.newCDPSession(appTab)).send("Emulation.setCPUThrottlingRate", { rate: cpuThrottle });
  const window_ = (from, to) =>
    appTab.evaluate(([from, to]) => window.__longTasks.filter((task) => task.start >= from && task.start < to), [from, to]);
  const idleFrom = await appTab.evaluate(() => performance.now());
  await appTab.waitForTimeout(10_000);
  const idleTo = await appTab.evaluate(() => performance.now());
  const idle = await window_(idleFrom, idleTo);
  const probed = (from, to) => appTab.evaluate(([from, to]) => window.__blocking.between(from, to), [from, to]);
  const idleProbe = await probed(idleFrom, idleTo);

  const profiler = profile ? await context.newCDPSession(appTab) : null;
  if (profiler) {
    await profiler.send("Profiler.enable");
    await profiler.send("Profiler.setSamplingInterval", { interval: 1000 });
    await profiler.send("Profiler.start");
  }
  const tracer = trace ? await startTrace(context, appTab) : null;
  const started = await appTab.evaluate(() => performance.now());
  const profileStarted = started;
  const wall = performance.now();
  await fetch(`${app.url}/test/drop`, { method: "POST", body: JSON.stringify({ paths }) });
  for (;;) {
    if (tracer && performance.now() - wall > traceSeconds * 1000) await tracer.stop();
    const chunks = await invoke(app, "list_all_prompt_chunks");
    if (chunks.length >= 200) break;
    if (performance.now() - wall > 600_000) throw new Error(`only ${chunks.length} of 200 analyses stored after 10 minutes`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  const seconds = (performance.now() - wall) / 1000;
  if (tracer) await tracer.report();
  const ended = await appTab.evaluate(() => performance.now());
  const busy = await window_(started, ended);
  const busyProbe = await probed(started, ended);
  const calls = standin.log.filter((entry) => entry.route === "gemini" && entry.method === "POST").length;
  const longest = (tasks) => (tasks.length ? Math.max(...tasks.map((task) => task.duration)) : 0);
  const over = (tasks) => tasks.filter((task) => task.duration > 50).length;
  console.log(
    `200 dropped pictures (1600x1200 JPEG) imported and analysed against an instant stand-in (Gemini, paid tier, ${calls} model calls${cpuThrottle > 1 ? `, CPU throttled ${cpuThrottle}x` : ""}) in ${seconds.toFixed(1)} s: ` +
      `${over(busy)} main-thread tasks over 50 ms, longest ${ms(longest(busy))}, ${busy.length} over 50 ms reported in all ` +
      `(goal none over 50 ms; reference: the idle page for 10 s, longest ${ms(longest(idle))}, ${over(idle)} over 50 ms)`,
  );
  const probeText = (p) => `${p.blocks} blocks over 50 ms, longest ${ms(p.longest)}; ${p.frameGaps} frame gaps over 50 ms, longest ${ms(p.longestGap)}`;
  console.log(`  the page's own probe (as in the real window): ${probeText(busyProbe)} (reference: the idle page, ${probeText(idleProbe)})`);
  // How well the probe stands for the long tasks: how many of its blocks overlap a long task, and
  // how many long tasks lie within one of its blocks.
  const longOnes = busy.filter((task) => task.duration > 50);
  const entries = await appTab.evaluate(([from, to]) => window.__blocking.entries(from, to), [started, ended]);
  const meets = (entry, task) => task.start < entry.end && task.start + task.duration > entry.at;
  console.log(
    `  calibration: ${entries.filter((entry) => longOnes.some((task) => meets(entry, task))).length} of the probe's ${entries.length} blocks overlap a long task; ` +
      `${longOnes.filter((task) => entries.some((entry) => meets(entry, task))).length} of ${longOnes.length} long tasks lie in a block`,
  );
  // When the long tasks came, in 10 s steps from the drop: the imports come first, the analyses after.
  const steps = [];
  for (const task of busy.filter((task) => task.duration > 50)) {
    const step = Math.floor((task.start - started) / 10_000);
    steps[step] = (steps[step] ?? 0) + 1;
  }
  console.log(`  tasks over 50 ms per 10 s from the drop: ${Array.from(steps, (count) => count ?? 0).join(" ")}`);
  if (profiler) printProfile((await profiler.send("Profiler.stop")).profile, busy, profileStarted);
  await context.close();
}

/**
 * The functions with the most time of their own, and what each one's callers were; then, within
 * the long tasks alone, the stacks that took their time (the profile's clock aligned to the
 * page's at the profile's start, which is close enough for tasks over 50 ms).
 */
function printProfile(profile, longTasks, pageStart) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const self = new Map();
  const deltas = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const node = byId.get(id);
    const caller = byId.get(parent.get(id))?.callFrame;
    const frame = node.callFrame;
    const key = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber} <- ${caller?.functionName || "?"}`;
    self.set(key, (self.get(key) ?? 0) + (deltas[i + 1] ?? 0) / 1000);
  });
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 30);
  for (const [key, spent] of top) console.log(`  ${spent.toFixed(0).padStart(7)} ms  ${key}`);

  const long = longTasks.filter((task) => task.duration > 50);
  const stacks = new Map();
  let at = profile.startTime;
  profile.samples.forEach((id, i) => {
    at += profile.timeDeltas[i] ?? 0;
    const pageTime = pageStart + (at - profile.startTime) / 1000;
    if (!long.some((task) => pageTime >= task.start && pageTime < task.start + task.duration)) return;
    const frames = [];
    for (let node = byId.get(id); node && frames.length < 9; node = byId.get(parent.get(node.id))) {
      const frame = node.callFrame;
      if (frame.functionName === "(root)") break;
      frames.push(`${frame.functionName || "(anon)"}${frame.url ? `@${frame.url.split("/").pop()}:${frame.lineNumber}` : ""}`);
    }
    const key = frames.join(" < ");
    stacks.set(key, (stacks.get(key) ?? 0) + (profile.timeDeltas[i + 1] ?? 0) / 1000);
  });
  console.log(`within the ${long.length} long tasks:`);
  for (const [key, spent] of [...stacks].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`  ${spent.toFixed(0).padStart(7)} ms  ${key}`);
}

/** A performance trace of the page; `report` lists the self time of each kind of event within tasks over 50 ms. */
async function startTrace(context, tab) {
  const cdp = await context.newCDPSession(tab);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.start", {
    transferMode: "ReportEvents",
    traceConfig: { includedCategories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "v8.execute"] },
  });
  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    await cdp.send("Tracing.end");
    await complete;
  };
  return {
    stop,
    async report() {
      await stop();
      const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
      const onMain = events.filter((e) => e.ph === "X" && e.pid === main?.pid && e.tid === main?.tid).sort((a, b) => a.ts - b.ts || b.dur - a.dur);
      const self = new Map();
      let tasks = 0;
      for (let i = 0; i < onMain.length; i++) {
        const task = onMain[i];
        if (task.name !== "RunTask" || task.dur < 50_000) continue;
        tasks += 1;
        const end = task.ts + task.dur;
        const stack = [];
        const inner = [];
        for (let j = i + 1; j < onMain.length && onMain[j].ts < end; j++) inner.push(onMain[j]);
        const time = new Map([[task, task.dur]]);
        const parentOf = new Map();
        for (const event of inner) {
          while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= event.ts) stack.pop();
          const parent = stack.at(-1) ?? task;
          time.set(parent, time.get(parent) - event.dur);
          time.set(event, event.dur);
          parentOf.set(event, parent);
          stack.push(event);
        }
        for (const [event, own] of time) {
          const caller = parentOf.get(event);
          const data = event.args?.data;
          const what =
            event.name === "FunctionCall" ? `FunctionCall ${data?.functionName ?? ""}@${data?.url?.split("/").pop() ?? ""}:${data?.lineNumber ?? ""}` : event.name;
          const key = `${what} <- ${caller ? caller.name : "-"}`;
          self.set(key, (self.get(key) ?? 0) + own / 1000);
        }
      }
      console.log(`trace: ${tasks} tasks over 50 ms in the first ${traceSeconds} s; self time by event:`);
      for (const [key, spent] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`  ${spent.toFixed(0).padStart(7)} ms  ${key}`);
    },
  };
}
