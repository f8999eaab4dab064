// Starts quillnook-devserver on a free port over a fresh data folder, and stops it again.
import { type ChildProcess, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { afterAll, expect } from "vitest";

export const REPO_ROOT = resolve(import.meta.dirname, "../../..");

export interface Devserver {
  /** http://127.0.0.1:PORT */
  url: string;
  /** The app data directory, <temporary folder>/com.quillnook.app. */
  dataDir: string;
  /** The process's exit code once it has ended by itself (quit_app) or been stopped. */
  exited: Promise<number | null>;
  stop(): Promise<void>;
  /** Kills the process at once, as a crash would; the data folder stays for a restart. */
  kill(): Promise<void>;
}

// What stops each devserver started here and not stopped yet. Whatever a test leaves running (a
// test that failed before its stop, a start that came after its hook had given up) stops with
// the test file; a test process that ends first takes its devservers with it.
const left = new Map<ChildProcess, () => Promise<void>>();
export async function stopLeftDevservers(): Promise<void> {
  await Promise.all([...left.values()].map((stop) => stop()));
}
afterAll(stopLeftDevservers);
process.once("exit", () => {
  for (const child of left.keys()) child.kill("SIGKILL");
});

function devserverBinary(): string {
  const binary = process.env.QN_DEVSERVER ?? join(REPO_ROOT, "build/asan/tools/devserver/quillnook-devserver");
  if (!existsSync(binary)) {
    throw new Error(`quillnook-devserver is not built at ${binary}: build it (ninja -C build/asan) or set QN_DEVSERVER`);
  }
  return binary;
}

/**
 * `root`: the folder of an earlier devserver, to start again over its data; the caller removes it.
 * `port`: that devserver's port, so the page's origin, and with it its local storage, is the same.
 */
export async function startDevserver(options: { ui: string; root?: string; port?: number }): Promise<Devserver> {
  const root = options.root ?? (await mkdtemp(join(tmpdir(), "qn-e2e-")));
  const dataDir = join(root, "com.quillnook.app");
  const home = join(root, "home");
  await mkdir(home, { recursive: true });
  const child = spawn(devserverBinary(), ["--data-dir", dataDir, "--port", String(options.port ?? 0), "--ui", options.ui], {
    stdio: ["ignore", "pipe", "pipe"],
    // Nothing of the real user's folders is touched.
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") },
  });
  let stderr = "";
  child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  // Its end, or its failure to start at all.
  const exited = new Promise<number | null>((done) => {
    child.once("exit", (code) => done(code));
    child.once("error", () => done(child.exitCode));
  });
  const end = async (signal: NodeJS.Signals, keepData = false) => {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    await exited;
    left.delete(child);
    if (!keepData && !options.root) await rm(root, { recursive: true, force: true });
  };
  left.set(child, () => end("SIGKILL"));

  // However long a busy machine takes to start it: the line that says it listens, or its end.
  const url = await new Promise<string>((done, fail) => {
    let stdout = "";
    child.stdout.on("data", (chunk: Buffer) => {
      stdout += chunk.toString();
      const line = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(stdout);
      if (line) done(line[1]);
    });
    void exited.then((code) => fail(new Error(`quillnook-devserver exited with ${code} before listening\n${stderr}`)));
  }).catch(async (error: unknown) => {
    await end("SIGKILL");
    throw error;
  });

  return {
    url,
    dataDir,
    exited,
    stop: () => end("SIGTERM"),
    kill: () => end("SIGKILL", true),
  };
}

/**
 * The address the page last asked the shell to open (the consent page of a sign-in), once it has
 * asked more than `previous` times.
 */
export async function openedUrl(server: Devserver, previous = 0): Promise<string> {
  let url = "";
  await expect
    .poll(async () => {
      const log = (await (await fetch(`${server.url}/test/log`)).json()) as { command: string; url?: string }[];
      const opened = log.filter((entry) => entry.command === "open_url");
      url = opened.length > previous ? (opened.at(-1)!.url ?? "") : "";
      return url;
    })
    .not.toBe("");
  return url;
}
