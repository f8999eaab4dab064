// The devserver's shell side in Chromium: the page's policy and its script hashes, the shell's
// drag events and close guard reaching the page, and the test shell's records.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchChromium } from "../support/browser";
import { startDevserver, type Devserver } from "../support/devserver";
import { builtPage } from "../support/pageBuilds";

let pageDir: string;
let server: Devserver;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  pageDir = await builtPage("ipc-client");
  server = await startDevserver({ ui: pageDir });
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

const post = (path: string, body: unknown) =>
  fetch(`${server.url}${path}`, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

describe("the devserver's shell in Chromium", () => {
  it("serves the page under the policy: listed inline scripts run, an edited copy is refused", async () => {
    const response = await fetch(server.url);
    expect(response.headers.get("content-security-policy")).toMatch(/script-src 'self' 'wasm-unsafe-eval' 'sha256-/);
    const result = await page.evaluate(async () => {
      const inline = document.querySelector("head script:not([src])")!.textContent!;
      const violations: string[] = [];
      document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
      const run = (text: string) => {
        const script = document.createElement("script");
        script.textContent = text;
        document.head.appendChild(script);
      };
      const atLoad = document.documentElement.dataset.inline;
      delete document.documentElement.dataset.inline;
      run(inline);
      const sameCopy = document.documentElement.dataset.inline;
      delete document.documentElement.dataset.inline;
      // A refused script never runs, and the refusal is reported as an event: that is waited for.
      const refused = new Promise((done) => document.addEventListener("securitypolicyviolation", done, { once: true }));
      run(inline.replace("ran", "edited"));
      if (document.documentElement.dataset.inline === undefined) await refused;
      return { atLoad, sameCopy, editedCopy: document.documentElement.dataset.inline ?? null, violations };
    });
    expect(result).toEqual({ atLoad: "ran", sameCopy: "ran", editedCopy: null, violations: ["script-src-elem"] });
  });

  it("delivers dropped files as the shell's drag events", async () => {
    const received = page.evaluate(async () => {
      const { listen, DRAG_ENTER_EVENT, DRAG_DROP_EVENT } = window.quillnookIpc!;
      const seen: unknown[] = [];
      const done = new Promise<void>((resolve) => {
        void Promise.all([
          listen(DRAG_ENTER_EVENT, (e) => seen.push(["enter", e.payload])),
          listen(DRAG_DROP_EVENT, (e) => {
            seen.push(["drop", e.payload]);
            resolve();
          }),
        ]).then(() => {
          document.body.dataset.listening = "true";
        });
      });
      await done;
      return seen;
    });
    await page.waitForFunction(() => document.body.dataset.listening === "true");
    expect((await post("/test/drop", { paths: ["/home/u/ü b.png"] })).status).toBe(200);
    const drop = { paths: ["/home/u/ü b.png"], position: { x: 0, y: 0 } };
    expect(await received).toEqual([
      ["enter", drop],
      ["drop", drop],
    ]);
  });

  it("holds a close during a sync and tells the page; records window, opener and dialog calls", async () => {
    await post("/test/dialog", { answers: [["/x/a.png"]] });
    const result = await page.evaluate(async () => {
      const { invoke, listen } = window.quillnookIpc!;
      const heard = new Promise(
        (resolve) =>
          void listen("sync-close-requested", (e) => resolve(e.payload)).then(() => {
            void invoke("set_sync_in_progress", { active: true }).then(() => invoke("plugin:window|close", {}));
          }),
      );
      const payload = await heard;
      await invoke("set_sync_in_progress", { active: false });
      const opened = await invoke("plugin:opener|open_url", { url: "https://example.org/keys" });
      const refused = await invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }).catch((e: unknown) => e);
      const picked = await invoke("plugin:dialog|open", { options: { multiple: true } });
      return { payload, opened, refused, picked };
    });
    expect(result).toEqual({
      payload: null,
      opened: null,
      refused: "Not allowed to open url file:///etc/passwd",
      picked: ["/x/a.png"],
    });
    const log = await (await fetch(`${server.url}/test/log`)).json();
    expect(log.map((e: { plugin: string; command: string }) => `${e.plugin}|${e.command}`)).toEqual([
      "window|close",
      "opener|open_url",
      "dialog|open",
    ]);
    expect(log[0].heldBack).toBe(true);
  });
});
