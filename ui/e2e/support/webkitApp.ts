// The app's page in WebKitGTK against a devserver of its own, onboarded, over the library fixture
// with a Template Studio template: where the suites in the app's own engine start from.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect } from "vitest";
import { invokeCommand, type Envelope } from "./appPage";
import { startDevserver, type Devserver } from "./devserver";
import { addStudioTemplate, buildLibraryFixture } from "./libraryFixture";
import { builtPage } from "./pageBuilds";
import { startWebKit, type WebKitPage, type WebKitSession } from "./webkit";

export interface WebKitApp {
  server: Devserver;
  webkit: WebKitSession;
  page: WebKitPage;
}

/**
 * Starts the app for the describe block it is called in (its own beforeAll and afterAll) and
 * answers it, filled in once that beforeAll has run. `prefix` names the library's folder.
 */
export function useWebKitApp(prefix: string): WebKitApp {
  const app = {} as WebKitApp;
  let folder = "";
  beforeAll(async () => {
    folder = await mkdtemp(join(tmpdir(), prefix));
    const [pageDir, webkit] = await Promise.all([builtPage("app"), startWebKit()]);
    app.webkit = webkit;
    app.page = webkit.page;
    app.server = await startDevserver({ ui: pageDir });
    const onboarded: Envelope = await invokeCommand(app.server, "set_app_setting", { key: "has_completed_onboarding", value: "true" });
    expect(onboarded.status).toBe("ok");
    const fixture = await buildLibraryFixture(app.server, join(folder, "pictures"));
    await addStudioTemplate(app.server, fixture.personaId);
  }, 240_000);
  afterAll(async () => {
    await app.webkit?.close();
    await app.server?.stop();
    if (folder) await rm(folder, { recursive: true, force: true });
  });
  return app;
}
