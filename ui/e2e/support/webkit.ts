// The app's own engine, WebKitGTK, driven over the WebDriver protocol: Debian's WebKitWebDriver
// starts the engine's MiniBrowser in automation mode on an X server of the test's own (Xvfb), and
// the test loads the devserver's page in it. Line breaking, fonts and layout are then the ones
// the desktop window has. Only what the tests need is here: open a page at a viewport size, run a
// function in the page, wait for a condition, press keys, take a screenshot.
import { spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { STEP_GUARD_MS, stepGuardClock } from "./stepGuard";

const MINIBROWSER = process.env.QN_WEBKIT_BROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const DRIVER = process.env.QN_WEBKIT_DRIVER ?? "WebKitWebDriver";

/** A free port on the loopback address, as the system hands it out. */
function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

/** Starts Xvfb on a display it picks itself (-displayfd) and answers that display and the process. */
async function startXvfb(screen: string): Promise<{ display: string; process: ChildProcess }> {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr!.on("data", (chunk: Buffer) => (log += chunk.toString()));
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    (child.stdio[3] as NodeJS.ReadableStream).on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) resolve(text.trim());
    });
    child.once("exit", (code) => reject(new Error(`Xvfb ended with ${code} before it reported its display\n${log}`)));
  });
  return { display: `:${number}`, process: child };
}

async function stop(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, "exit");
  child.kill("SIGTERM");
  await exited;
}

interface Reply<T> {
  value: T & { error?: string; message?: string };
}

export interface WebKitPage {
  /** Opens the address and waits for the load to end. */
  goto(url: string): Promise<void>;
  /** Sets the page's viewport (the window minus the browser's own bars) to the size. */
  setViewport(width: number, height: number): Promise<void>;
  /** Runs `fn` in the page with the arguments (JSON values) and answers what it returns. */
  evaluate<A extends unknown[], R>(fn: (...args: A) => R, ...args: A): Promise<Awaited<R>>;
  /** Runs `fn` on the first element the selector finds, as Playwright's locator.evaluate does. */
  evaluateOn<A, R>(selector: string, fn: (element: Element, arg: A) => R, arg: A): Promise<R>;
  /** Waits, inside the page, one animation frame at a time, until `fn` answers true. */
  waitFor<A extends unknown[]>(fn: (...args: A) => boolean, ...args: A): Promise<void>;
  screenshot(path: string): Promise<void>;
  /**
   * Presses and releases each key in turn, as a keyboard does. Keys go through the engine's input
   * method like real ones: a key it takes for a composition reaches the page as "Unidentified" (229).
   */
  press(keys: Key | Key[]): Promise<void>;
}

// The WebDriver code points of the keys the tests press; any other key is its character.
const KEY_CODES = {
  Tab: "\ue004",
  Enter: "\ue007",
  Escape: "\ue00c",
  ArrowLeft: "\ue012",
  ArrowUp: "\ue013",
  ArrowRight: "\ue014",
  ArrowDown: "\ue015",
} as const;
export type Key = keyof typeof KEY_CODES | (string & {});

export interface WebKitSession {
  page: WebKitPage;
  close(): Promise<void>;
}

/** Starts the X server, the driver and one browser session; `close` ends all three. */
export async function startWebKit(): Promise<WebKitSession> {
  const work = await mkdtemp(join(tmpdir(), "qn-webkit-"));
  const xvfb = await startXvfb("1600x1000x24");
  const port = await freePort();
  // Nothing of the machine's desktop settings or caches: a home of its own, no accessibility bus.
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: work,
    XDG_CACHE_HOME: join(work, "cache"),
    XDG_DATA_HOME: join(work, "data"),
    NO_AT_BRIDGE: "1",
  };
  const driver = spawn(DRIVER, [`--port=${port}`, "--host=local"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let driverLog = "";
  driver.stdout!.on("data", (chunk: Buffer) => (driverLog += chunk.toString()));
  driver.stderr!.on("data", (chunk: Buffer) => (driverLog += chunk.toString()));
  const base = `http://127.0.0.1:${port}`;

  const call = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = (await response.json()) as Reply<T>;
    if (!response.ok || reply.value?.error)
      throw new Error(`WebDriver ${method} ${path}: ${reply.value?.error} ${reply.value?.message ?? ""}`);
    return reply.value;
  };

  // The driver says nothing when it listens: its status is polled, as expect.poll would, until it
  // answers (a refused connection fails at once), the driver has ended, or the step guard is spent.
  const spent = stepGuardClock();
  for (;;) {
    try {
      await call("GET", "/status");
      break;
    } catch (error) {
      if (driver.exitCode !== null || spent()) {
        await stop(driver);
        await stop(xvfb.process);
        throw new Error(`WebKitWebDriver did not start: ${String(error)}\n${driverLog}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  }
  const { sessionId } = await call<{ sessionId: string }>("POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] } } },
  });
  const session = `/session/${sessionId}`;
  // A script may run as long as any step may (see stepGuard.ts).
  await call("POST", `${session}/timeouts`, { script: STEP_GUARD_MS });

  const execute = <R>(script: string, args: unknown[]) => call<R>("POST", `${session}/execute/sync`, { script, args });

  const page: WebKitPage = {
    async goto(url) {
      await call("POST", `${session}/url`, { url });
    },
    async setViewport(width, height) {
      // The browser's bars take part of the window: size the window, measure, and size it again.
      // The page learns a new size after the driver's answer, so each measurement waits for the
      // page's own size to leave the one it had (a window already that size keeps its page).
      const inner = () => execute<[number, number]>("return [innerWidth, innerHeight]", []);
      const resize = async (w: number, h: number): Promise<[number, number]> => {
        const before = await inner();
        const rect = await call<{ width: number; height: number }>("GET", `${session}/window/rect`);
        if (rect.width === w && rect.height === h) return before;
        await call("POST", `${session}/window/rect`, { width: w, height: h });
        return call<[number, number]>("POST", `${session}/execute/async`, {
          script: `const [w, h, done] = arguments;
            const check = () => innerWidth !== w || innerHeight !== h
              ? requestAnimationFrame(() => requestAnimationFrame(() => done([innerWidth, innerHeight])))
              : requestAnimationFrame(check);
            check();`,
          args: before,
        });
      };
      let got = await inner();
      if (got[0] === width && got[1] === height) return;
      got = await resize(width, height);
      if (got[0] !== width || got[1] !== height) got = await resize(width + (width - got[0]), height + (height - got[1]));
      if (got[0] !== width || got[1] !== height) throw new Error(`the viewport is ${got.join(" x ")}, not ${width} x ${height}`);
    },
    evaluate(fn, ...args) {
      return execute(`return (${fn.toString()}).apply(null, arguments)`, args);
    },
    async evaluateOn(selector, fn, arg) {
      return execute(
        `const element = document.querySelector(arguments[0]);
         if (!element) throw new Error("nothing matches " + arguments[0]);
         return (${fn.toString()})(element, arguments[1]);`,
        [selector, arg],
      );
    },
    async waitFor(fn, ...args) {
      await call("POST", `${session}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          const args = Array.prototype.slice.call(arguments, 0, -1);
          const check = () => { let ok = false; try { ok = (${fn.toString()}).apply(null, args); } catch (e) {} ok ? done(true) : requestAnimationFrame(check); };
          check();`,
        args,
      });
    },
    async screenshot(path) {
      // What the last change drew is on the screen after two frames.
      await call("POST", `${session}/execute/async`, {
        script: "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
        args: [],
      });
      const png = await call<string>("GET", `${session}/screenshot`);
      await writeFile(path, Buffer.from(png, "base64"));
    },
    async press(keys) {
      const code = (key: Key) => (KEY_CODES as Record<string, string>)[key] ?? key;
      const actions = (Array.isArray(keys) ? keys : [keys]).flatMap((key) => [
        { type: "keyDown", value: code(key) },
        { type: "keyUp", value: code(key) },
      ]);
      await call("POST", `${session}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
    },
  };

  return {
    page,
    async close() {
      await call("DELETE", session).catch(() => {});
      await stop(driver);
      await stop(xvfb.process);
      await rm(work, { recursive: true, force: true });
    },
  };
}
