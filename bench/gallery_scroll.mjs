// Scrolls the vault of a generated library in Chromium against quillnook-devserver and reads
// the frames from a performance trace. Goal: at most 80 cards mounted wherever the gallery is,
// and frames under 20 ms. The references, measured in the same browser and run: a plain page of
// the same height with nothing to mount, and the same pictures as bare images in a grid drawn by
// hand, each scrolled (and the pictures also jumped) the same way.
//
//   node bench/gallery_scroll.mjs --devserver BIN --data-dir DIR --ui DIR [--profile] [--cpu-profile] [--trace-dir OUT]
//
// DIR is a data folder (<root>/com.quillnook.app) holding the library's quillnook.db; this
// script gives every image row a real picture file (hard links to a few made by libvips).
// --profile lists the main thread's time by event; --cpu-profile the page's JavaScript by
// function over a second series of jumps; --trace-dir keeps the raw traces there.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, linkSync, mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";

const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

// --name value, or --name alone for a flag.
const args = {};
for (let index = 2; index < process.argv.length; index += 1) {
  const name = process.argv[index].replace(/^--/, "");
  const next = process.argv[index + 1];
  args[name] = next === undefined || next.startsWith("--") ? "true" : (index += 1, next);
}
for (const name of ["devserver", "data-dir", "ui"]) {
  if (!args[name]) throw new Error(`missing --${name}`);
}
const dataDir = resolve(args["data-dir"]);
const db = join(dataDir, "quillnook.db");
const sql = (statement) => execFileSync("sqlite3", [db, statement], { maxBuffer: 64 << 20 }).toString();

const SCROLL_FRAMES = 600;
const SCROLL_STEP_PX = 80;
const JUMP_FRAMES = 240;

// ---- Pictures for every row ----------------------------------------------------------------

function preparePictures() {
  const samples = join(dirname(dataDir), "samples");
  mkdirSync(samples, { recursive: true });
  // Blurred noise compresses about as a photograph does. Rows without a thumbnail stand for
  // images whose longer side is 512 px at most, so both kinds of row get the 512 px picture.
  const thumb = join(samples, "thumb.jpg");
  const noise = join(samples, "noise.v");
  execFileSync("vips", ["gaussnoise", noise, "512", "384", "--sigma", "60"]);
  execFileSync("vips", ["gaussblur", noise, thumb + "[Q=90]", "1.2"]);
  const original = thumb;
  let linked = 0;
  for (const line of sql("SELECT image_local_path, IFNULL(thumbnail_local_path, '') FROM source_images WHERE is_deleted = 0;").split("\n")) {
    if (!line) continue;
    const [image, thumbnail] = line.split("|");
    for (const [relative, from] of [
      [image, original],
      [thumbnail, thumb],
    ]) {
      if (!relative) continue;
      const target = join(dataDir, relative);
      if (existsSync(target)) continue;
      mkdirSync(dirname(target), { recursive: true });
      linkSync(from, target);
      linked += 1;
    }
  }
  sql("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('has_completed_onboarding', 'true');");
  return linked;
}

// ---- Devserver -----------------------------------------------------------------------------

function startDevserver() {
  const child = spawn(args.devserver, ["--data-dir", dataDir, "--port", "0", "--ui", resolve(args.ui)], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, HOME: join(dirname(dataDir), "home"), XDG_DATA_HOME: join(dirname(dataDir), "home/data"), XDG_CACHE_HOME: join(dirname(dataDir), "cache") },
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

// ---- In the page ---------------------------------------------------------------------------

/** Scrolls the element found by `selector` by `step` px a frame; answers the mounted cards per frame. */
function scrollByFrames({ selector, frames, step, jumpEvery }) {
  const scroller = document.querySelector(selector);
  const counts = [];
  return new Promise((done) => {
    let frame = 0;
    const tick = () => {
      counts.push(document.querySelectorAll(".justified-grid__cell").length);
      if (frame === frames) return done(counts);
      frame += 1;
      if (jumpEvery && frame % jumpEvery === 0) scroller.scrollTop = Math.random() * (scroller.scrollHeight - scroller.clientHeight);
      else scroller.scrollTop += step;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

// ---- Trace reading -------------------------------------------------------------------------

function percentile(sorted, share) {
  return sorted.length === 0 ? 0 : sorted[Math.min(sorted.length - 1, Math.floor(share * sorted.length))];
}

/** The main thread's time by event name, in ms: where the long tasks go. */
function profile(events, pid, threadNames) {
  const totals = new Map();
  for (const event of events) {
    if (event.pid !== pid || event.ph !== "X" || threadNames.get(`${event.pid}:${event.tid}`) !== "CrRendererMain") continue;
    const data = event.args?.data;
    const name = event.name === "FunctionCall" && data ? `FunctionCall ${data.functionName || "(anonymous)"} ${String(data.url ?? "").split("/").pop()}:${data.lineNumber}:${data.columnNumber}` : event.name;
    totals.set(name, (totals.get(name) ?? 0) + (event.dur ?? 0) / 1000);
  }
  return [...totals].sort((a, b) => b[1] - a[1]).slice(0, 25);
}

/** Frame intervals of the page's compositor and the main thread's tasks, in ms. */
function readTrace(buffer) {
  const events = JSON.parse(buffer.toString()).traceEvents ?? [];
  const threadNames = new Map();
  for (const event of events) {
    if (event.ph === "M" && event.name === "thread_name") threadNames.set(`${event.pid}:${event.tid}`, event.args.name);
  }
  // The renderer that drew the most frames is the page's.
  const draws = new Map();
  for (const event of events) {
    if (event.name === "DrawFrame") draws.set(event.pid, [...(draws.get(event.pid) ?? []), event.ts]);
  }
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
    p99: percentile(intervals, 0.99),
    max: intervals.at(-1) ?? 0,
    over20: intervals.filter((ms) => ms > 20).length,
    longestTask: tasks.at(-1) ?? 0,
    tasksOver20: tasks.filter((ms) => ms > 20).length,
    profile: args.profile ? profile(events, pid, threadNames) : [],
  };
}

const CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "toplevel"];

async function traced(browser, page, name, work) {
  await browser.startTracing(page, { categories: CATEGORIES });
  const result = await work();
  const buffer = await browser.stopTracing();
  if (args["trace-dir"]) writeFileSync(join(args["trace-dir"], `${name}.json`), buffer);
  return { result, trace: readTrace(buffer) };
}

const fmt = (trace) =>
  `frame interval p50 ${trace.p50.toFixed(1)} ms, p95 ${trace.p95.toFixed(1)} ms, p99 ${trace.p99.toFixed(1)} ms, max ${trace.max.toFixed(1)} ms, ` +
  `${trace.over20} of ${trace.frames} frames over 20 ms; longest main-thread task ${trace.longestTask.toFixed(1)} ms (${trace.tasksOver20} over 20 ms)`;

// ---- Run -----------------------------------------------------------------------------------

const linked = preparePictures();
const liveImages = Number(sql("SELECT COUNT(*) FROM source_images WHERE is_deleted = 0;").trim());
console.log(`library: ${liveImages} live images, ${linked} picture files linked`);
const server = await startDevserver();
const browser = await chromium.launch({ executablePath: args.chromium ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(server.url);
  await page.locator(".justified-grid img").first().waitFor({ timeout: 60_000 });

  // Every page of the vault, asked for by scrolling to the end until the gallery stops growing.
  const loadStart = Date.now();
  const rounds = Number(args["load-rounds"] ?? Infinity);
  const { height, mountedWhileLoading } = await page.evaluate(async (rounds) => {
    const main = document.querySelector("main");
    const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
    let mounted = 0;
    let still = 0;
    let last = 0;
    for (let round = 0; still < 30 && round < rounds; round += 1) {
      main.scrollTop = main.scrollHeight;
      await frame();
      await frame();
      while (document.body.textContent.includes("Loading more…")) await frame();
      mounted = Math.max(mounted, document.querySelectorAll(".justified-grid__cell").length);
      still = main.scrollHeight === last ? still + 1 : 0;
      last = main.scrollHeight;
    }
    return { height: last, mountedWhileLoading: mounted };
  }, rounds);
  console.log(`loaded every page in ${((Date.now() - loadStart) / 1000).toFixed(1)} s: gallery ${height} px high, at most ${mountedWhileLoading} cards mounted`);

  if (args.css) await page.addStyleTag({ content: args.css });
  await page.evaluate(() => (document.querySelector("main").scrollTop = 0));
  await page.waitForTimeout(500);
  const steady = await traced(browser, page, "steady", () =>
    page.evaluate(scrollByFrames, { selector: "main", frames: SCROLL_FRAMES, step: SCROLL_STEP_PX, jumpEvery: 0 }),
  );
  const jumps = await traced(browser, page, "jumps", () =>
    page.evaluate(scrollByFrames, { selector: "main", frames: JUMP_FRAMES, step: SCROLL_STEP_PX, jumpEvery: 8 }),
  );
  if (args["cpu-profile"]) {
    // The page's JavaScript by function (self time) over a second run of jumps, sampled.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Profiler.enable");
    await cdp.send("Profiler.setSamplingInterval", { interval: 250 });
    await cdp.send("Profiler.start");
    await page.evaluate(scrollByFrames, { selector: "main", frames: JUMP_FRAMES, step: SCROLL_STEP_PX, jumpEvery: 8 });
    const { profile: cpu } = await cdp.send("Profiler.stop");
    const byId = new Map(cpu.nodes.map((node) => [node.id, node]));
    const self = new Map();
    cpu.samples.forEach((id, index) => {
      const frame = byId.get(id).callFrame;
      const key = `${frame.functionName || "(anonymous)"} ${frame.url.split("/").pop()}:${frame.lineNumber + 1}`;
      self.set(key, (self.get(key) ?? 0) + (cpu.timeDeltas[index] ?? 0) / 1000);
    });
    for (const [name, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`  cpu, jumps: ${ms.toFixed(1).padStart(8)} ms ${name}`);
  }
  await page.screenshot({ path: join(dirname(dataDir), "gallery.png") });
  // How long after a jump every picture in view is loaded and shown, in whole frames (untraced).
  const shownAfterJump = await page.evaluate(async (jumps) => {
    const main = document.querySelector("main");
    const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
    const allShown = () => {
      const view = main.getBoundingClientRect();
      const inView = [...document.querySelectorAll(".justified-grid img")].filter((img) => {
        const box = img.getBoundingClientRect();
        return box.bottom > view.top && box.top < view.bottom;
      });
      return inView.length > 0 && inView.every((img) => img.complete && getComputedStyle(img).visibility === "visible");
    };
    const times = [];
    for (let jump = 0; jump < jumps; jump += 1) {
      main.scrollTop = Math.random() * (main.scrollHeight - main.clientHeight);
      const start = performance.now();
      do await frame();
      while (!allShown());
      times.push(performance.now() - start);
      await new Promise((done) => setTimeout(done, 300));
    }
    return times.sort((a, b) => a - b);
  }, 15);

  // The reference: the same height, nothing to mount.
  const plain = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await plain.setContent(`<main style="position:fixed;inset:0;overflow:auto"><div style="height:${height}px;background:linear-gradient(#222,#888)"></div></main>`);
  const reference = await traced(browser, plain, "reference", () =>
    plain.evaluate(scrollByFrames, { selector: "main", frames: SCROLL_FRAMES, step: SCROLL_STEP_PX, jumpEvery: 0 }),
  );

  // The reference for jumps: the same pictures as bare images in a grid drawn by hand, the
  // images in view (and a row on each side) replaced at every scroll. What is left of a jump is
  // the browser's own cost of loading and drawing a screen of new pictures.
  const pictures = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  // Any page of the devserver's origin: a refused asset is a plain text page.
  await pictures.goto(`${server.url}/asset/none`);
  const thumbnails = sql("SELECT thumbnail_local_path FROM source_images WHERE is_deleted = 0 AND thumbnail_local_path IS NOT NULL;")
    .split("\n")
    .filter(Boolean)
    .map((relative) => `${server.url}/asset/${encodeURIComponent(join(dataDir, relative))}`);
  await pictures.evaluate(
    ({ height, urls }) => {
      document.body.innerHTML = "";
      const main = document.createElement("main");
      main.style.cssText = "position:fixed;inset:0;overflow:auto";
      const content = document.createElement("div");
      content.style.cssText = `position:relative;height:${height}px`;
      main.append(content);
      document.body.append(main);
      const ROW = 280;
      const PER_ROW = 5;
      const shown = new Map();
      const place = () => {
        const first = Math.max(0, Math.floor(main.scrollTop / ROW) - 1);
        const last = Math.floor((main.scrollTop + main.clientHeight) / ROW) + 1;
        const wanted = new Set();
        for (let row = first; row <= last; row += 1) for (let column = 0; column < PER_ROW; column += 1) wanted.add(row * PER_ROW + column);
        for (const [index, img] of shown) if (!wanted.has(index)) (img.remove(), shown.delete(index));
        for (const index of wanted) {
          if (shown.has(index)) continue;
          const img = document.createElement("img");
          img.decoding = "async";
          img.src = urls[index % urls.length];
          img.style.cssText = `position:absolute;left:${(index % PER_ROW) * 252}px;top:${Math.floor(index / PER_ROW) * ROW}px;width:244px;height:${ROW - 8}px;object-fit:cover`;
          content.append(img);
          shown.set(index, img);
        }
      };
      main.addEventListener("scroll", () => requestAnimationFrame(place), { passive: true });
      place();
    },
    { height, urls: thumbnails },
  );
  await pictures.waitForTimeout(500);
  const referenceSteady = await traced(browser, pictures, "reference-pictures", () =>
    pictures.evaluate(scrollByFrames, { selector: "main", frames: SCROLL_FRAMES, step: SCROLL_STEP_PX, jumpEvery: 0 }),
  );
  const referenceJumps = await traced(browser, pictures, "reference-jumps", () =>
    pictures.evaluate(scrollByFrames, { selector: "main", frames: JUMP_FRAMES, step: SCROLL_STEP_PX, jumpEvery: 8 }),
  );

  const most = (counts) => Math.max(...counts);
  console.log(`steady scroll (${SCROLL_FRAMES} frames, ${SCROLL_STEP_PX} px each): at most ${most(steady.result)} cards mounted; ${fmt(steady.trace)}`);
  console.log(`jumps (a random place every 8 frames, ${JUMP_FRAMES} frames): at most ${most(jumps.result)} cards mounted; ${fmt(jumps.trace)}`);
  console.log(
    `pictures in view shown after a jump (${shownAfterJump.length} jumps): median ${shownAfterJump[Math.floor(shownAfterJump.length / 2)].toFixed(0)} ms, ` +
      `slowest ${shownAfterJump.at(-1).toFixed(0)} ms`,
  );
  console.log(`reference, a plain page of the same height: ${fmt(reference.trace)}`);
  console.log(`reference, the same pictures as bare images scrolled the same way: ${fmt(referenceSteady.trace)}`);
  console.log(`reference jumps, the bare images jumping the same way: ${fmt(referenceJumps.trace)}`);
  for (const [name, ms] of steady.trace.profile) console.log(`  main thread, steady scroll: ${name} ${ms.toFixed(1)} ms`);
  const worst = Math.max(mountedWhileLoading, most(steady.result), most(jumps.result));
  console.log(worst <= 80 ? `cards mounted: at most ${worst} (goal 80)` : `GOAL MISSED: ${worst} cards mounted (goal 80)`);
} finally {
  await browser.close();
  server.stop();
}
