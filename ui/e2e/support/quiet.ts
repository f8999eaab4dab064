// The page has gone quiet: every command call it made has been answered and the page has drawn
// since. A check that something did not happen (no toast, no second call, no rollback undone)
// waits for this, the event that proves nothing more is on its way, instead of a fixed time.
import type { Locator, Page, Request } from "playwright-core";

interface Calls {
  pending: Set<Request>;
  idle: (() => void)[];
}

const tracked = new WeakMap<Page, Calls>();

// The event stream stays open for the page's whole life: it is no call.
const isCommand = (request: Request) => new URL(request.url()).pathname.startsWith("/invoke/");

/** Starts counting the page's command calls; done once, as the page is made. */
export function trackCommands(page: Page): void {
  if (tracked.has(page)) return;
  const calls: Calls = { pending: new Set(), idle: [] };
  tracked.set(page, calls);
  page.on("request", (request) => {
    if (isCommand(request)) calls.pending.add(request);
  });
  const done = (request: Request) => {
    if (!calls.pending.delete(request) || calls.pending.size > 0) return;
    for (const wake of calls.idle.splice(0)) wake();
  };
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  page.on("close", () => {
    calls.pending.clear();
    for (const wake of calls.idle.splice(0)) wake();
  });
}

/** Two animation frames: the grid has taken its window for the scroll position by then, a drag
 * just picked up has measured its drop targets, and whatever the last answer changed is drawn. */
export async function settle(page: Page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/**
 * Waits until no command call of the page is in flight and the page has drawn after the last
 * answer, with no new call started by that drawing.
 */
export async function quiet(page: Page): Promise<void> {
  const calls = tracked.get(page);
  if (!calls) throw new Error("this page's command calls are not counted: call trackCommands(page) as it is made");
  for (;;) {
    while (calls.pending.size > 0) await new Promise<void>((wake) => calls.idle.push(wake));
    await settle(page);
    if (calls.pending.size === 0) return;
  }
}

/** Waits until every animation and transition in and below the element that ends has ended. */
export async function animationsDone(target: Locator): Promise<void> {
  await target.evaluate((element) =>
    Promise.all(
      element
        .getAnimations({ subtree: true })
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => undefined)),
    ),
  );
}
