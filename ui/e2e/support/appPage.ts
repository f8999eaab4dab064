// The app's own page in Chromium against a fresh devserver per test (or per block): the page is
// built once per run (see pageBuilds.ts), the browser launched once per file or block, and every
// test gets a new data folder and profile unless its block shares one.
import { rm } from "node:fs/promises";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import { launchChromium } from "./browser";
import { startDevserver, type Devserver } from "./devserver";
import { trackCommands } from "./quiet";
import { builtPage } from "./pageBuilds";
import { buildAppPage } from "./testPage";

export interface AppPage {
  readonly server: Devserver;
  readonly context: BrowserContext;
  readonly page: Page;
  /** Uncaught page errors and policy refusals seen so far in this test. */
  readonly pageErrors: string[];
  /** The built page the devserver serves. */
  readonly pageDir: string;
}

export interface Envelope {
  status: "ok" | "error";
  data?: unknown;
  error?: string;
}

/** Calls a command as the page would, outside the page. */
export async function invokeCommand(server: Devserver, command: string, args: object = {}): Promise<Envelope> {
  const response = await fetch(`${server.url}/invoke/${command}`, { method: "POST", body: JSON.stringify(args) });
  return (await response.json()) as Envelope;
}

export async function readSetting(server: Devserver, key: string): Promise<unknown> {
  return (await invokeCommand(server, "get_app_setting", { key })).data;
}

/** POSTs to one of the devserver's /test/ controls; answers the HTTP status. */
export async function testControl(server: Devserver, path: string, body: unknown): Promise<number> {
  const response = await fetch(`${server.url}${path}`, { method: "POST", body: JSON.stringify(body) });
  return response.status;
}

export interface AppPageOptions {
  /** Each data folder starts as one whose first-run welcome has been answered. */
  onboarded?: boolean;
  viewport?: { width: number; height: number };
  /** Device pixels per CSS pixel, as a HiDPI screen has (2 for a desktop scaled to 200 %). */
  deviceScaleFactor?: number;
  /**
   * "test" (the default): every test gets a new devserver, data folder and profile. "block": the
   * tests of the enclosing block share one, in order, for screens that build on what came before.
   */
  per?: "test" | "block";
  /** The page's build mode: "test-endpoints" for a page whose outside addresses a test gives. */
  pageMode?: string;
  /**
   * The file builds its own page, with the environment it set, instead of taking the one the
   * run built for every file.
   */
  ownPage?: boolean;
  /**
   * The prompt dock starts expanded at the right, as on a first launch; without this it starts
   * minimised, so screens that are not about the basket keep the whole window.
   */
  promptDockOpen?: boolean;
}

/**
 * Registers the hooks of a file's or a block's tests. With `onboarded`, the frame shows without
 * the first-run dialogs.
 */
export function useAppPage(options: AppPageOptions = {}): AppPage {
  let pageDir: string | undefined;
  let browser: Browser | undefined;
  let current: { server: Devserver; context: BrowserContext; page: Page; pageErrors: string[] } | undefined;

  beforeAll(async () => {
    pageDir = options.ownPage
      ? await buildAppPage(options.pageMode)
      : await builtPage(options.pageMode ? `app:${options.pageMode}` : "app");
    browser = await launchChromium();
  });

  afterAll(async () => {
    await browser?.close();
    if (options.ownPage && pageDir) await rm(pageDir, { recursive: true, force: true });
  });

  const [open, close] = options.per === "block" ? [beforeAll, afterAll] : [beforeEach, afterEach];
  open(async () => {
    const server = await startDevserver({ ui: pageDir! });
    if (options.onboarded) {
      await invokeCommand(server, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
    }
    const context = await browser!.newContext({
      viewport: options.viewport ?? { width: 1280, height: 800 },
      deviceScaleFactor: options.deviceScaleFactor,
    });
    if (!options.promptDockOpen) {
      await context.addInitScript(() => {
        if (localStorage.getItem("promptDockOpen") === null) localStorage.setItem("promptDockOpen", "false");
      });
    }
    const page = await context.newPage();
    trackCommands(page);
    const pageErrors: string[] = [];
    page.on("pageerror", (error) => pageErrors.push(error.message));
    page.on("console", (message) => {
      if (/Content Security Policy|Refused to/.test(message.text())) pageErrors.push(message.text());
    });
    current = { server, context, page, pageErrors };
  });

  close(async () => {
    await current?.context.close();
    await current?.server.stop();
    current = undefined;
  });

  const active = () => {
    if (!current) throw new Error("the app page exists only inside a test");
    return current;
  };
  return {
    get server() {
      return active().server;
    },
    get context() {
      return active().context;
    },
    get page() {
      return active().page;
    },
    get pageDir() {
      active();
      return pageDir!;
    },
    get pageErrors() {
      return active().pageErrors;
    },
  };
}
