// A test page of e2e/pages/ served by a fresh devserver and opened in Chromium: by default the one
// that hands the page's command bridge to the test (window.quillnookIpc). Each such page sets
// document.body.dataset.ready once it can be called.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { launchChromium } from "./browser";
import { startDevserver, type Devserver } from "./devserver";
import { builtPage } from "./pageBuilds";

export interface IpcClientPage {
  server: Devserver;
  page: Page;
  /** Closes the browser and stops the devserver; the built page is the run's. */
  close(): Promise<void>;
}

export async function openIpcClientPage(name = "ipc-client"): Promise<IpcClientPage> {
  const pageDir = await builtPage(name);
  let server: Devserver | undefined;
  let browser: Browser | undefined;
  const close = async () => {
    await browser?.close();
    await server?.stop();
  };
  try {
    server = await startDevserver({ ui: pageDir });
    browser = await launchChromium();
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => document.body.dataset.ready === "true");
    return { server, page, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * Opens the page before the tests of the enclosing file or block and closes it after them; the
 * answer reads the open page's fields.
 */
export function useIpcClientPage(name?: string): IpcClientPage {
  let opened: IpcClientPage | undefined;
  beforeAll(async () => {
    opened = await openIpcClientPage(name);
  });
  afterAll(async () => {
    await opened?.close();
  });
  const current = () => {
    if (!opened) throw new Error("the test page is not open");
    return opened;
  };
  return {
    get server() {
      return current().server;
    },
    get page() {
      return current().page;
    },
    close: () => current().close(),
  };
}
