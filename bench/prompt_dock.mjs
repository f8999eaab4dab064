// The prompt dock in Chromium against quillnook-devserver with 300 basket items in 17 categories:
// a keystroke in a variable input (key to its frame drawn, and the page's event timing) and the
// frames while a chip is dragged across the rows. The reference, measured in the same run: the
// same page with the dock minimised, a keystroke in the vault's search box and idle frames.
//
//   node bench/prompt_dock.mjs <devserver> <built page>
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [devserver, pageDir] = process.argv.slice(2);
if (!devserver || !pageDir) throw new Error("usage: node bench/prompt_dock.mjs <devserver> <built page>");
const require = createRequire(new URL("../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const CATEGORIES = [
  "SUBJECT", "FACIAL_FEATURES", "HAIR_STYLE", "SKIN_MAKEUP", "STYLE_MEDIUM", "ACTION_POSE", "ATTIRE_DETAILS", "ENVIRONMENT",
  "LIGHTING_COLOR", "RENDER_STYLE", "MATERIAL_TEXTURE", "COMPOSITION", "TYPEFACE_STYLE", "COLOR_PALETTE", "LAYOUT_COMPOSITION",
  "ICONOGRAPHY", "ARCHITECTURAL_STYLE",
];
const KEYSTROKES = 40;
const sorted = (values) => [...values].sort((a, b) => a - b);
const percentile = (values, p) => (values.length ? sorted(values)[Math.min(values.length - 1, Math.floor(values.length * p))] : NaN);
const line = (label, values) =>
  console.log(`${label}: p50 ${percentile(values, 0.5).toFixed(1)} ms, p95 ${percentile(values, 0.95).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms (${values.length})`);

async function command(url, name, args = {}) {
  const response = await fetch(`${url}/invoke/${name}`, { method: "POST", body: JSON.stringify(args) });
  const envelope = await response.json();
  if (envelope.status !== "ok") throw new Error(`${name}: ${envelope.error}`);
  return envelope.data;
}

const root = mkdtempSync(join(tmpdir(), "qn-bench-dock-"));
const home = join(root, "home");
const child = spawn(devserver, ["--data-dir", join(root, "com.quillnook.app"), "--port", "0", "--ui", pageDir], {
  stdio: ["ignore", "pipe", "inherit"],
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") },
});
const url = await new Promise((done, fail) => {
  let out = "";
  child.stdout.on("data", (chunk) => {
    out += chunk;
    const match = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
    if (match) done(match[1]);
  });
  child.once("exit", (code) => fail(new Error(`devserver exited with ${code}`)));
});

const browser = await chromium.launch({ executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  await command(url, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
  const tags = Array.from({ length: 300 }, (_, index) => ({
    text: index === 0 ? "{mood}" : `tag ${index} word`,
    category: CATEGORIES[index % CATEGORIES.length],
    translation: null,
  }));
  await command(url, "create_prompt_template", {
    input: { title: "Bench", description: null, tags, variables: ["mood"], folderId: null, personaId: null },
  });
  const page = await (await browser.newContext({ viewport: { width: 1600, height: 1000 } })).newPage();
  await page.goto(url);
  const dock = page.getByRole("region", { name: "Prompt Basket" });
  await dock.getByRole("button", { name: "Load", exact: true }).click();
  await page.locator(".load-template-card").first().click();
  await page.getByRole("button", { name: "Keep Variable Names" }).click();
  await dock.locator("[data-testid=basket-chip]").nth(299).waitFor();

  // Each key press two ways: from the key event to the end of the frame that draws it (a frame
  // callback, then a task after it), for every key; and the page's own event timing (input to
  // next paint in 8 ms steps), which reports only events of 16 ms or more: the keys it leaves out
  // count as under 16 ms.
  const typeTimed = async (locator) => {
    await locator.click();
    await page.evaluate(() => {
      window.__keyFrames = [];
      window.__eventDurations = [];
      window.__onKey = (event) => {
        const start = event.timeStamp;
        requestAnimationFrame(() => setTimeout(() => window.__keyFrames.push(performance.now() - start), 0));
      };
      document.addEventListener("keydown", window.__onKey, true);
      window.__eventObserver = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) if (entry.name === "keydown") window.__eventDurations.push(entry.duration);
      });
      window.__eventObserver.observe({ type: "event", durationThreshold: 16, buffered: false });
    });
    for (let i = 0; i < KEYSTROKES; i++) await page.keyboard.type(String.fromCharCode(97 + (i % 26)), { delay: 30 });
    await page.waitForTimeout(300);
    return page.evaluate(() => {
      document.removeEventListener("keydown", window.__onKey, true);
      window.__eventObserver.disconnect();
      return { frames: window.__keyFrames, durations: window.__eventDurations };
    });
  };
  const keyLines = (label, { frames, durations }) => {
    line(`${label}, key to its frame drawn`, frames);
    const all = [...durations, ...Array(Math.max(0, KEYSTROKES - durations.length)).fill(0)];
    const shown = (value) => (value < 16 ? "under 16" : value.toFixed(0));
    console.log(
      `${label}, event timing: p50 ${shown(percentile(all, 0.5))} ms, p95 ${shown(percentile(all, 0.95))} ms, ` +
        `${durations.length} of ${KEYSTROKES} keys at 16 ms or more`,
    );
  };
  // Gaps between animation frames while something runs.
  const framesDuring = async (work) => {
    await page.evaluate(() => {
      window.__frames = [];
      let last = performance.now();
      const tick = (now) => {
        window.__frames.push(now - last);
        last = now;
        if (!window.__stopFrames) requestAnimationFrame(tick);
      };
      window.__stopFrames = false;
      requestAnimationFrame(tick);
    });
    await work();
    return page.evaluate(() => {
      window.__stopFrames = true;
      return window.__frames.slice(1);
    });
  };

  keyLines("keystroke in the {mood} input, 300 items", await typeTimed(dock.getByRole("textbox", { name: "Value for {mood}" })));
  const handle = dock.getByRole("button", { name: "Drag to reorder" }).nth(5);
  const from = await handle.boundingBox();
  const rows = dock.locator(".category-row-chips");
  const to = await rows.nth(12).boundingBox();
  // The page's main-thread time during the drag as well: under a busy machine the frames wait for
  // the processor, while the time the drag itself takes changes less.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const mainThread = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const before = await mainThread();
  const dragFrames = await framesDuring(async () => {
    await page.mouse.move(from.x + 4, from.y + 4);
    await page.mouse.down();
    await page.mouse.move(from.x + 12, from.y + 12, { steps: 4 });
    await page.mouse.move(to.x + 20, to.y + 10, { steps: 90 });
    await page.mouse.up();
  });
  const after = await mainThread();
  line("frames while dragging a chip across 12 rows", dragFrames);
  const spent = (name) => ((after[name] - before[name]) * 1000).toFixed(0);
  console.log(
    `main thread while dragging: ${spent("TaskDuration")} ms in tasks, ${spent("ScriptDuration")} ms in scripts, ` +
      `${dragFrames.filter((frame) => frame > 20).length} of ${dragFrames.length} frames over 20 ms`,
  );

  await dock.getByRole("button", { name: "Prompt Basket", exact: true }).click();
  await page.getByRole("button", { name: /Open prompt basket/ }).waitFor();
  keyLines("reference, dock minimised: keystroke in the vault search box", await typeTimed(page.getByPlaceholder(/Search by tag/)));
  line("reference, dock minimised: idle frames for 1.5 s", await framesDuring(() => page.waitForTimeout(1500)));
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}
