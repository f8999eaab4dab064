// What the sync suites share: a stand-in drive for each test, the Sync page opened through the
// settings, and a page of the sync test build that runs the engine's calls as a script would.
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterEach, beforeEach } from "vitest";
import { routeDrive, start, type DriveStandin } from "../standins/drive";
import type { Devserver } from "./devserver";
import { settings } from "./ui";

/** Starts a stand-in drive before each test (handed to `started`) and stops it after. */
export function useDriveStandin(started: (standin: DriveStandin) => void): void {
  let standin: DriveStandin | undefined;
  beforeEach(async () => {
    standin = await start();
    started(standin);
  });
  afterEach(async () => {
    await standin?.stop();
    standin = undefined;
  });
}

/** The app's Sync page, the drive's hosts routed to the stand-in. */
export async function openSyncSettings(page: Page, server: Devserver, standin: DriveStandin): Promise<void> {
  await routeDrive(page, standin);
  await page.goto(server.url);
  await settings(page).openGeneral();
  await page.getByRole("button", { name: "Sync", exact: true }).click();
  await page.getByRole("heading", { level: 1, name: "Sync" }).waitFor();
}

/** A new context's page of the sync test build, the drive's hosts routed to the stand-in, once it is ready. */
export async function openSyncTestPage(
  browser: Browser,
  server: Devserver,
  standin: DriveStandin,
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext();
  const page = await context.newPage();
  await routeDrive(page, standin);
  await page.goto(server.url);
  await page.waitForFunction(() => document.body.dataset.ready === "true");
  return { context, page };
}

/**
 * Runs `body` in the page as an async function of `sync` (the page's sync module) and `arg`:
 * `{ result }` (or `{}` when it returns nothing), or the error's name, message and plain fields.
 */
export function runInSyncPage<T>(page: Page, body: string, arg: unknown = null): Promise<T> {
  return page.evaluate(
    async ({ body, arg }) => {
      const sync = window.quillnookSync!;
      const run = new Function("sync", "arg", `return (async () => { ${body} })();`) as (s: unknown, a: unknown) => Promise<unknown>;
      try {
        const result = await run(sync, arg);
        return result === undefined ? {} : { result };
      } catch (error) {
        const fields = Object.fromEntries(Object.entries(error as object).filter(([, v]) => typeof v !== "object" || v === null));
        return { ...fields, name: (error as Error).name, message: (error as Error).message };
      }
    },
    { body, arg },
  ) as Promise<T>;
}
