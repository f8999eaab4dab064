// A devserver a test starts ends with that test's file, whatever the test did: left running by a
// test that failed before its stop, or still starting when its hook gave up on it.
import { execFileSync } from "node:child_process";
import { chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startDevserver, stopLeftDevservers } from "../support/devserver";
import { builtPage } from "../support/pageBuilds";

let pageDir: string;
let folder: string;

beforeAll(async () => {
  pageDir = await builtPage("ipc-client");
  folder = await mkdtemp(join(tmpdir(), "qn-lifetime-"));
});

afterAll(async () => {
  if (folder) await rm(folder, { recursive: true, force: true });
});

describe("the devserver helper", () => {
  it("stops a devserver its test left running", async () => {
    const server = await startDevserver({ ui: pageDir });
    expect((await fetch(`${server.url}/test/log`)).ok).toBe(true);
    await stopLeftDevservers();
    await server.exited;
    await expect(fetch(`${server.url}/test/log`)).rejects.toThrow();
  });

  it("stops a devserver whose start has not come yet, and the start fails with why", async () => {
    // A program that never says it listens, as late a start as a machine can make: it says it
    // runs through a pipe the test reads.
    const silent = join(folder, "silent-devserver");
    const running = join(folder, "running");
    execFileSync("mkfifo", [running]);
    await writeFile(silent, `#!/bin/sh\necho running > ${running}\nexec tail -f /dev/null\n`);
    await chmod(silent, 0o755);
    const before = process.env.QN_DEVSERVER;
    process.env.QN_DEVSERVER = silent;
    try {
      const start = startDevserver({ ui: pageDir });
      expect(await readFile(running, "utf8")).toBe("running\n");
      const failed = expect(start).rejects.toThrow(/exited with null before listening/);
      await stopLeftDevservers();
      await failed;
    } finally {
      process.env.QN_DEVSERVER = before;
    }
  });
});
