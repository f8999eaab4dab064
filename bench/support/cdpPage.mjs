// Chromium driven over the DevTools protocol with the Runtime domain only. Playwright enables the
// Network domain on every page it drives, so Chromium reports each request (and the bytes of each
// request body) to it; a page that sends a thousand uploads pays for that observer, which the app's
// window never has. Benches that time a page's own network traffic load the page here instead.
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), "../../ui/package.json"));
const WebSocketClass = globalThis.WebSocket ?? require("ws");

function connect(url) {
  const socket = new WebSocketClass(url);
  let nextId = 0;
  const pending = new Map();
  socket.addEventListener("message", (event) => {
    const message = JSON.parse(typeof event.data === "string" ? event.data : event.data.toString());
    const waiter = pending.get(message.id);
    if (!waiter) return;
    pending.delete(message.id);
    if (message.error) waiter.fail(new Error(`${message.error.message} (${message.error.code})`));
    else waiter.done(message.result);
  });
  const opened = new Promise((done, fail) => {
    socket.addEventListener("open", () => done());
    socket.addEventListener("error", () => fail(new Error(`could not connect to ${url}`)));
  });
  return {
    opened,
    send: (method, params = {}) =>
      new Promise((done, fail) => {
        const id = ++nextId;
        pending.set(id, { done, fail });
        socket.send(JSON.stringify({ id, method, params }));
      }),
    close: () => socket.close(),
  };
}

/** Starts Chromium headless; pages open with `newPage(url)`. */
export async function launchCdpBrowser(executablePath, args = []) {
  const profile = await mkdtemp(join(tmpdir(), "qn-bench-cdp-"));
  const child = spawn(
    executablePath,
    ["--headless=new", "--remote-debugging-port=0", `--user-data-dir=${profile}`, "--no-first-run", ...args, "about:blank"],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const endpoint = await new Promise((done, fail) => {
    let text = "";
    child.stderr.on("data", (chunk) => {
      text += chunk;
      const line = /DevTools listening on ws:\/\/([^/\s]+)\//.exec(text);
      if (line) done(`http://${line[1]}`);
    });
    child.once("exit", (code) => fail(new Error(`chromium exited with ${code}`)));
  });
  const sessions = [];
  return {
    async newPage(url) {
      const target = await (await fetch(`${endpoint}/json/new?${encodeURI(url)}`, { method: "PUT" })).json();
      const session = connect(target.webSocketDebuggerUrl);
      await session.opened;
      sessions.push(session);
      const evaluate = async (fn, arg) => {
        const expression = `(${fn.toString()})(${JSON.stringify(arg ?? null)})`;
        const { result, exceptionDetails } = await session.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
        if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
        return result.value;
      };
      return {
        evaluate,
        /** A DevTools protocol call on this page's own session (the profiler, say). */
        send: session.send,
        /** Playwright's shape: polls `fn(arg)` in the page and resolves with its first truthy answer. */
        async waitForFunction(fn, arg = null, { timeout = 30_000 } = {}) {
          const until = Date.now() + timeout;
          for (;;) {
            const value = await evaluate(fn, arg).catch(() => null);
            if (value) return value;
            if (Date.now() > until) throw new Error(`waitForFunction timed out: ${fn} (${JSON.stringify(arg)})`);
            await new Promise((resume) => setTimeout(resume, 50));
          }
        },
        close: async () => {
          session.close();
          await fetch(`${endpoint}/json/close/${target.id}`).catch(() => {});
        },
      };
    },
    async close() {
      for (const session of sessions) session.close();
      child.kill("SIGTERM");
      await new Promise((done) => (child.exitCode !== null ? done() : child.once("exit", done)));
      // Chromium's helper processes can still be writing into the profile after the browser
      // process has exited; Node retries the removal on ENOTEMPTY and EBUSY.
      await rm(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}
