// What the screen tests do as a user, named once: the sidebar's rows, the gallery's cards, the
// inspector, the settings pages, toasts, and files dropped on the window.
import type { Locator, Page } from "playwright-core";
import { LISTEN_COMMAND } from "../../src/ipc/transport";
import { testControl } from "./appPage";
import type { Devserver } from "./devserver";
import { quiet, settle } from "./quiet";
import { stepGuardClock } from "./stepGuard";

export { animationsDone, quiet, settle, trackCommands } from "./quiet";

export function sidebar(page: Page) {
  return {
    /** A row by the text it holds; a persona's row holds its own buttons too. */
    row: (label: string): Locator => page.locator(".app-sidebar .sidebar-row", { hasText: label }).first(),
    /** Opens a view by the exact name of its row's button. */
    open: (label: string) => page.getByRole("button", { name: label, exact: true }).click(),
    /** The labels of the rows marked active. */
    activeRows: () => page.locator('.app-sidebar .sidebar-row[data-active="true"]').allTextContents(),
  };
}

export function settings(page: Page) {
  return {
    /** Opens Settings from the sidebar, which lands on the General page. */
    async openGeneral() {
      await sidebar(page).open("Settings");
      await page.getByRole("heading", { level: 1, name: "General" }).waitFor();
      await page.getByRole("heading", { name: "Appearance" }).waitFor();
    },
  };
}

/** A toast in the toast stack with the given text. */
export const toast = (page: Page, text: string): Locator => page.locator("[data-toast-viewport] [role=alert]").filter({ hasText: text });

export function gallery(page: Page) {
  const main = page.locator(".app-main");
  const cards = () => page.locator(".source-card");
  const card = (id: string) => page.locator(`.source-card[data-image-id="${id}"]`);

  /**
   * Scrolls the gallery from the top to its end, calling `visit` at every step, until the end
   * stays put (no more pages arrive). The grid mounts only the rows near the viewport.
   */
  async function scrollThrough(visit: () => Promise<void> = async () => {}) {
    await main.evaluate((element) => element.scrollTo(0, 0));
    let still = 0;
    for (let step = 0; step < 500 && still < 12; step++) {
      await visit();
      const atEnd = await main.evaluate((element) => {
        const end = element.scrollTop + element.clientHeight >= element.scrollHeight - 2;
        element.scrollBy(0, element.clientHeight * 0.7);
        return end;
      });
      still = atEnd ? still + 1 : 0;
      // At the end, whether another page is still on its way; on the way, the rows drawn.
      await (atEnd ? quiet(page) : settle(page));
    }
  }

  return {
    cards,
    card,
    /** The pictures of the justified grid, in order. */
    images: () => page.locator(".justified-grid img"),
    scrollThrough,
    /** The ids of every card of the gallery as it stands. */
    async ids(): Promise<Set<string>> {
      const ids = new Set<string>();
      await scrollThrough(async () => {
        for (const id of await cards().evaluateAll((list) => list.map((element) => (element as HTMLElement).dataset.imageId!))) ids.add(id);
      });
      return ids;
    },
    /** Scrolls until the image's card is mounted, then brings it to the middle of the view. */
    async reveal(id: string) {
      await main.evaluate((element) => element.scrollTo(0, 0));
      await settle(page);
      // Pages arrive as the end nears; on a busy machine that takes a while.
      const spent = stepGuardClock();
      while (!spent()) {
        if ((await card(id).count()) > 0) {
          // The card may leave the window between the count and the scroll: then scroll on.
          const shown = await card(id)
            .evaluate((element) => element.scrollIntoView({ block: "center" }), undefined, { timeout: 2_000 })
            .then(
              () => true,
              () => false,
            );
          if (shown) {
            await settle(page);
            if ((await card(id).count()) > 0) return;
          }
        }
        await main.evaluate((element) => element.scrollBy(0, element.clientHeight * 0.7));
        await quiet(page);
      }
      throw new Error(`the card of ${id} never mounted`);
    },
  };
}

export function inspector(page: Page) {
  const modal = page.locator(".inspector-modal");
  return {
    modal,
    /** Opens the inspector of an image from its card in the gallery. */
    async open(id: string): Promise<Locator> {
      const shown = gallery(page);
      await shown.reveal(id);
      await shown.card(id).locator("img").click();
      return modal;
    },
  };
}

/**
 * Resolves once the page's subscription to an event has been answered. The page hears an event
 * only after that: one sent before it is lost, as for any listener that is not there yet. Start
 * waiting before the page loads.
 */
export function subscribed(page: Page, event: string): Promise<unknown> {
  return page.waitForResponse(
    (response) =>
      response.url().endsWith(`/invoke/${encodeURIComponent(LISTEN_COMMAND)}`) &&
      (response.request().postData() ?? "").includes(JSON.stringify(event)),
  );
}

/** Opens the page in an interface language and a theme, as a user who chose them before would. */
export async function openIn(page: Page, url: string, language: string, theme: "dark" | "light"): Promise<void> {
  await page.goto(url);
  await page.evaluate(
    ([code, mode]) => {
      localStorage.setItem("uiLanguage", code!);
      localStorage.setItem("theme", mode!);
    },
    [language, theme],
  );
  await page.reload();
  await page.locator(`html[lang="${language}"][data-theme="${theme}"]`).waitFor();
}

/** Drops files on the window: the devserver sends the shell's drag events for them. */
export const dropFiles = (server: Devserver, paths: string[]) => testControl(server, "/test/drop", { paths });

/**
 * Drops a file of an unknown kind until its toast shows that the import control hears drops,
 * then dismisses the toast: the control subscribes over the event stream after it appears.
 */
export async function waitForDropTarget(page: Page, server: Devserver, probePath: string): Promise<void> {
  // The refusal names the extension in every language.
  const probe = page.locator("[data-toast-viewport] [role=alert]").filter({ hasText: ".probe" });
  // A drop made before the control listens is lost: the probe goes again each second.
  const spent = stepGuardClock();
  while ((await probe.count()) === 0) {
    if (spent()) throw new Error("the import control never heard a drop");
    await dropFiles(server, [probePath]);
    await probe
      .first()
      .waitFor({ timeout: 1000 })
      .catch(() => {});
  }
  while ((await probe.count()) > 0) await probe.first().click();
}
