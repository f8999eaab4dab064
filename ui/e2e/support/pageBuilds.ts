// Each page the browser tests serve is built once per run and shared by every file: a Vite build
// costs seconds of processor time, and forty files would otherwise build the same few pages. The
// run's global setup keeps the builds on 127.0.0.1, building a page when a file first asks for it,
// and removes them after the last file.
import { rm } from "node:fs/promises";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { inject } from "vitest";
import type { TestProject } from "vitest/node";
import { buildAppPage, buildTestPage } from "./testPage";

declare module "vitest" {
  export interface ProvidedContext {
    pageBuilds: string;
  }
}

/** "app" is the app's page, "app:<mode>" the app's page in a build mode, any other a test page. */
function buildPage(key: string): Promise<string> {
  if (key === "app") return buildAppPage();
  if (key.startsWith("app:")) return buildAppPage(key.slice("app:".length));
  return buildTestPage(key);
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  // The pages are built with the environment the files' own builds had (the test sign-in client).
  Object.assign(process.env, project.config.env);
  const builds = new Map<string, Promise<string>>();
  const server = createServer((request, response) => {
    const key = decodeURIComponent((request.url ?? "/").slice(1));
    let build = builds.get(key);
    if (!build) builds.set(key, (build = buildPage(key)));
    build.then(
      (dir) => response.end(dir),
      (error: unknown) => {
        response.statusCode = 500;
        response.end(error instanceof Error ? (error.stack ?? error.message) : String(error));
      },
    );
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  project.provide("pageBuilds", `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
  return async () => {
    await new Promise((resolve) => server.close(resolve));
    const dirs = await Promise.allSettled(builds.values());
    await Promise.all(dirs.map((dir) => (dir.status === "fulfilled" ? rm(dir.value, { recursive: true, force: true }) : undefined)));
  };
}

/** The folder of a page this run built (see buildPage for the keys); it is the run's to remove. */
export async function builtPage(key: string): Promise<string> {
  const answer = await fetch(`${inject("pageBuilds")}/${encodeURIComponent(key)}`);
  const text = await answer.text();
  if (!answer.ok) throw new Error(`the page "${key}" could not be built: ${text}`);
  return text;
}
