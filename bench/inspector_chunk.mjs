// "Show all" on a full chunk in the image inspector, against quillnook-devserver, in Chromium or
// in WebKitGTK (the web view the app ships in, driven through WebKitWebDriver and its
// MiniBrowser under Xvfb): one picture whose SUBJECT chunk holds 9,521 short tags (as many as a
// chunk's text takes). From the press it scrolls the inspector to its end at every frame, as a user
// dragging the scroll bar down as fast as it goes, until the last chip is in the page; it records
// every gap between animation frames, and prints the longest, how many went over 100 ms and the
// time until all chips were in. The references, measured in the same page: the view jumping between
// the chunk's top and end every frame with all chips in (what scrolling alone costs), the same
// number of plain buttons built in one task, and the page's idle frames.
//
//   node bench/inspector_chunk.mjs <devserver> <built page> [--engine chromium|webkit]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDevserver } from "./support/devserver.mjs";

const args = process.argv.slice(2);
const engineAt = args.indexOf("--engine");
const engine = engineAt >= 0 ? args.splice(engineAt, 2)[1] : "chromium";
const [devserver, pageDir] = args;
if (!devserver || !pageDir || !["chromium", "webkit"].includes(engine)) {
  throw new Error(
    "usage: node bench/inspector_chunk.mjs <devserver> <built page> [--engine chromium|webkit]",
  );
}

const TAGS = 9_521;
const BUDGET_MS = 100;

async function command(url, name, body = {}) {
  const response = await fetch(`${url}/invoke/${name}`, {
    method: "POST",
    body: JSON.stringify(body),
  });
  const envelope = await response.json();
  if (envelope.status !== "ok") throw new Error(`${name}: ${envelope.error}`);
  return envelope.data;
}

// ---- What runs in the page (plain functions: WebDriver sends them as text) --------------------

/** Resolves once `selector` matches, checking every 100 ms for at most `ms`. */
async function inPageWaitFor({ selector, ms }) {
  const until = performance.now() + ms;
  while (!document.querySelector(selector)) {
    if (performance.now() > until)
      throw new Error(`no ${selector} after ${ms} ms`);
    await new Promise((next) => setTimeout(next, 100));
  }
  return true;
}

/** Presses "Show all", scrolls to the end at every frame and records the frames until every chip is in the page. */
async function inPageShowAll({ count }) {
  const button = [...document.querySelectorAll(".chunk-editor button")].find(
    (node) => /^Show all/.test(node.textContent),
  );
  if (!button) throw new Error("no Show all button");
  let scroller = button.parentElement;
  while (
    scroller &&
    !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)
  )
    scroller = scroller.parentElement;
  if (!scroller) throw new Error("the inspector does not scroll");
  const gaps = [];
  const longTasks = [];
  let observer = null;
  if (
    typeof PerformanceObserver !== "undefined" &&
    PerformanceObserver.supportedEntryTypes?.includes("longtask")
  ) {
    observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longTasks.push(entry.duration);
    });
    observer.observe({ type: "longtask" });
  }
  let stop = false;
  let last = performance.now();
  const tick = (now) => {
    gaps.push(now - last);
    last = now;
    scroller.scrollTop = scroller.scrollHeight;
    if (!stop) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const started = performance.now();
  button.click();
  // Counted twice a second: a count every frame would itself cost frames.
  await new Promise((done) => {
    const check = setInterval(() => {
      if (
        document.querySelectorAll(".chunk-editor .tag-chip").length === count
      ) {
        clearInterval(check);
        done();
      }
    }, 500);
  });
  const total = performance.now() - started;
  stop = true;
  observer?.disconnect();
  return { gaps: gaps.slice(1), longTasks, total };
}

/** A reference: the frames while the inspector's view jumps between its top and its end every frame, with nothing added. */
async function inPageJumps({ frames }) {
  let scroller = document.querySelector(".chunk-editor");
  while (
    scroller &&
    !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)
  )
    scroller = scroller.parentElement;
  return new Promise((done) => {
    const gaps = [];
    let last = performance.now();
    const tick = (now) => {
      gaps.push(now - last);
      last = now;
      scroller.scrollTop = gaps.length % 2 ? 0 : scroller.scrollHeight;
      if (gaps.length <= frames) requestAnimationFrame(tick);
      else done(gaps.slice(1));
    };
    requestAnimationFrame(tick);
  });
}

/** The references: `count` plain buttons built and laid out in one task, then 1.5 s of idle frames. */
async function inPageReferences({ count }) {
  const host = document.createElement("div");
  host.style.cssText =
    "position:fixed;left:0;top:0;width:400px;height:200px;overflow:hidden;display:flex;flex-wrap:wrap;gap:4px";
  document.body.append(host);
  const from = performance.now();
  for (let i = 0; i < count; i++) {
    const button = document.createElement("button");
    button.textContent = `x${i.toString(36)}`;
    host.append(button);
  }
  host.getBoundingClientRect();
  const plain = performance.now() - from;
  host.remove();
  const idle = await new Promise((done) => {
    const gaps = [];
    let last = performance.now();
    const end = last + 1500;
    const tick = (now) => {
      gaps.push(now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else done(gaps.slice(1));
    };
    requestAnimationFrame(tick);
  });
  return { plain, idle };
}

// ---- The two engines ---------------------------------------------------------------------------

async function freePort() {
  const server = createServer();
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address();
  await new Promise((done) => server.close(done));
  return port;
}

async function openChromium() {
  const require = createRequire(new URL("../ui/package.json", import.meta.url));
  const { chromium } = require("playwright-core");
  const browser = await chromium.launch({
    executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--no-sandbox"],
  });
  const page = await (
    await browser.newContext({ viewport: { width: 1600, height: 1000 } })
  ).newPage();
  return {
    goto: (url) => page.goto(url),
    run: (fn, arg) => page.evaluate(fn, arg),
    close: () => browser.close(),
  };
}

async function openWebKit() {
  const port = await freePort();
  // Its own process group, so that closing ends the driver, the browser and Xvfb together. The
  // web view paints as the app's does on a machine without a GPU (such as this one, under Xvfb):
  // with its CPU painter, compositing only what changed.
  const driver = spawn(
    "xvfb-run",
    ["-a", "-s", "-screen 0 1600x1000x24", "WebKitWebDriver", `--port=${port}`],
    {
      stdio: ["ignore", "ignore", "inherit"],
      detached: true,
      env: { ...process.env, WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" },
    },
  );
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const response = await fetch(`${base}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body && JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok)
      throw new Error(`WebDriver ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  };
  for (let attempt = 0; ; attempt++) {
    try {
      await call("GET", "/status");
      break;
    } catch (error) {
      if (attempt > 100) throw error;
      await new Promise((next) => setTimeout(next, 100));
    }
  }
  const browser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
  const session = await call("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        "webkitgtk:browserOptions": {
          binary: browser,
          args: [
            "--automation",
            "--features=+UseDamagingInformationForCompositing",
          ],
        },
      },
    },
  });
  const id = session.sessionId;
  await call("POST", `/session/${id}/timeouts`, {
    script: 900_000,
    pageLoad: 120_000,
  });
  return {
    goto: (url) => call("POST", `/session/${id}/url`, { url }),
    run: async (fn, arg) => {
      const script = `const done = arguments[arguments.length - 1]; (${fn})(arguments[0]).then((value) => done({ value }), (error) => done({ error: String(error) }));`;
      const answer = await call("POST", `/session/${id}/execute/async`, {
        script,
        args: [arg],
      });
      if (answer.error) throw new Error(answer.error);
      return answer.value;
    },
    close: async () => {
      await call("DELETE", `/session/${id}`).catch(() => {});
      try {
        process.kill(-driver.pid, "SIGTERM");
      } catch {
        // already gone
      }
    },
  };
}

// ---- The run -------------------------------------------------------------------------------------

const root = mkdtempSync(join(tmpdir(), "qn-bench-chunk-"));
const home = join(root, "home");
const picture = join(root, "full-chunk.png");
execFileSync("vips", ["black", picture, "640", "480"]);
const { url, child } = await startDevserver(
  devserver,
  join(root, "com.quillnook.app"),
  pageDir,
  {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
  },
);

const browser = engine === "webkit" ? await openWebKit() : await openChromium();
try {
  await command(url, "set_app_setting", {
    key: "has_completed_onboarding",
    value: "true",
  });
  await command(url, "set_app_setting", {
    key: "auto_decompose",
    value: "false",
  });
  const image = await command(url, "import_source_image", {
    sourcePath: picture,
    initialPersonaId: null,
    importId: "bench",
  });
  // The shortest distinct tags: "x0" … "x7bk", as a chunk at its length bound holds them.
  const tags = Array.from({ length: TAGS }, (_, i) => `x${i.toString(36)}`);
  const text = tags.join(", ");
  if (text.length > 65_536)
    throw new Error(
      `the chunk's text is ${text.length} characters, past the bound`,
    );
  await command(url, "save_prompt_chunks", {
    sourceImageId: image.id,
    chunks: [{ category: "SUBJECT", textEn: text, confidence: 1 }],
  });

  await browser.goto(url);
  const card = `.source-card[data-image-id="${image.id}"] img`;
  await browser.run(inPageWaitFor, { selector: card, ms: 60_000 });
  await browser.run(
    (selector) => Promise.resolve(document.querySelector(selector).click()),
    card,
  );
  await browser.run(inPageWaitFor, {
    selector: ".chunk-editor .tag-chip",
    ms: 60_000,
  });

  const shown = await browser.run(inPageShowAll, { count: TAGS });
  const longest = Math.max(...shown.gaps);
  // Whether a step costs more as the chips shown so far grow: the median frame of each quarter.
  const quarter = Math.ceil(shown.gaps.length / 4);
  const quarters = [0, 1, 2, 3].map((i) => {
    const part = shown.gaps
      .slice(i * quarter, (i + 1) * quarter)
      .sort((a, b) => a - b);
    return part.length ? part[Math.floor(part.length / 2)].toFixed(0) : "-";
  });
  const over = shown.gaps.filter((gap) => gap > BUDGET_MS).length;
  const longTask = shown.longTasks.length
    ? `${Math.max(...shown.longTasks).toFixed(0)} ms`
    : "none over 50 ms (or not reported)";
  console.log(
    `${engine}: show all ${TAGS} tags: longest frame ${longest.toFixed(1)} ms, ${over} of ${shown.gaps.length} frames over ${BUDGET_MS} ms, ` +
      `longest task ${longTask}, all shown after ${(shown.total / 1000).toFixed(2)} s; median frame by quarter ${quarters.join(" / ")} ms`,
  );
  const jumps = await browser.run(inPageJumps, { frames: 60 });
  const sortedJumps = [...jumps].sort((a, b) => a - b);
  console.log(
    `${engine} reference: the view jumping between the chunk's top and end every frame, all chips in: longest frame ${Math.max(...jumps).toFixed(1)} ms, ` +
      `median ${sortedJumps[Math.floor(sortedJumps.length / 2)].toFixed(0)} ms, ${jumps.filter((gap) => gap > BUDGET_MS).length} of ${jumps.length} over ${BUDGET_MS} ms`,
  );
  const { plain, idle } = await browser.run(inPageReferences, { count: TAGS });
  console.log(
    `${engine} reference: ${TAGS} plain buttons built and laid out in one task ${plain.toFixed(1)} ms; idle frames, longest ${Math.max(...idle).toFixed(1)} ms, ` +
      `${idle.filter((gap) => gap > BUDGET_MS).length} of ${idle.length} over ${BUDGET_MS} ms`,
  );
} finally {
  await browser.close();
  child.kill("SIGTERM");
  rmSync(root, { recursive: true, force: true });
}
