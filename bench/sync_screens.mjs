// Measures the Sync page in Chromium against quillnook-devserver, the drive's hosts routed to
// the stand-in drive: once connected and set up in standard mode, the time from the press on
// "Sync" in the settings to the card's status list ("Connected as …"), both with the key already
// in the page and after a reload, when the page first unlocks by itself (the standard key is
// derived again). Reference, in the same run and page: the press on "General" to its
// "Appearance" heading.
//
//   node bench/sync_screens.mjs <devserver> [built page]
// Without a built page, the app's page is built here with the test sign-in client, which the
// stand-in drive accepts: a page built without a client cannot connect at all.
//
// Goal: the status list within 1 s, unlocked.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { useTestDriveClient } from "./support/testDriveClient.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const [devserver, givenPage] = process.argv.slice(2);
if (!devserver)
  throw new Error(
    "usage: node bench/sync_screens.mjs <devserver> [built page]",
  );
const require = createRequire(join(here, "../ui/package.json"));
const { chromium } = require("playwright-core");
const { runnerImport } = await import(
  pathToFileURL(require.resolve("vite")).href
);
const drive = (
  await runnerImport(join(here, "../ui/e2e/standins/drive.ts"), {
    logLevel: "error",
  })
).module;
await useTestDriveClient(runnerImport, join(here, "../ui"));
const pageDir =
  givenPage ??
  (await (
    await runnerImport(join(here, "../ui/e2e/support/testPage.ts"), {
      logLevel: "error",
    })
  ).module.buildAppPage());

const RUNS = 5;
const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`;
const spread = (values) =>
  `median ${ms(median(values))}, runs ${values.map(ms).join(", ")}`;

function startDevserver(dataDir) {
  const child = spawn(
    devserver,
    ["--data-dir", dataDir, "--port", "0", "--ui", pageDir],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  return new Promise((done, fail) => {
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const line = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (line) done({ url: line[1], child });
    });
    child.once("exit", (code) =>
      fail(new Error(`devserver exited with ${code}`)),
    );
  });
}

const root = mkdtempSync(join(tmpdir(), "qn-bench-sync-screens-"));
const { url, child } = await startDevserver(join(root, "com.quillnook.app"));
const standin = await drive.start();
const browser = await chromium.launch({
  executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
  args: [
    "--no-sandbox",
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1",
  ],
});
try {
  await fetch(`${url}/invoke/set_app_setting`, {
    method: "POST",
    body: JSON.stringify({ key: "has_completed_onboarding", value: "true" }),
  });
  const page = await browser.newPage({
    viewport: { width: 1280, height: 800 },
  });
  await drive.routeDrive(page, standin);
  const button = (name) => page.getByRole("button", { name, exact: true });
  const openSettings = async () => {
    await page.goto(url);
    await button("Settings").click();
    await page.getByRole("heading", { name: "Appearance" }).waitFor();
  };
  const statusList = () =>
    page.getByText(`Connected as ${standin.account.email}`).waitFor();

  // Connect and set up once, as a user would.
  await openSettings();
  await button("Sync").click();
  await button("Connect Google Drive").click();
  let consent = "";
  while (!consent) {
    const log = await (await fetch(`${url}/test/log`)).json();
    consent = log.find((entry) => entry.command === "open_url")?.url ?? "";
    if (!consent) await new Promise((done) => setTimeout(done, 50));
  }
  const answer = await fetch(drive.toStandinUrl(standin, consent), {
    redirect: "manual",
  });
  await fetch(new URL(answer.headers.get("location")));
  await button("Set up and continue").click();
  await page.getByRole("dialog", { name: "First sync" }).waitFor();
  await page.keyboard.press("Escape");
  await statusList();

  const timed = async (press, shown) => {
    const start = performance.now();
    await press();
    await shown();
    return performance.now() - start;
  };
  const warm = [];
  const reference = [];
  for (let run = 0; run < RUNS; run += 1) {
    reference.push(
      await timed(
        () => button("General").click(),
        () => page.getByRole("heading", { name: "Appearance" }).waitFor(),
      ),
    );
    warm.push(await timed(() => button("Sync").click(), statusList));
  }
  const reloaded = [];
  for (let run = 0; run < RUNS; run += 1) {
    await openSettings();
    reloaded.push(await timed(() => button("Sync").click(), statusList));
  }
  console.log(`Sync page status list, key in the page: ${spread(warm)}`);
  console.log(
    `Sync page status list after a reload (the page unlocks by itself): ${spread(reloaded)}`,
  );
  console.log(`reference, General page: ${spread(reference)}`);
} finally {
  await browser.close();
  await standin.stop();
  const exited = new Promise((done) => child.once("exit", done));
  child.kill("SIGTERM");
  await exited;
  rmSync(root, { recursive: true, force: true });
  if (!givenPage) rmSync(pageDir, { recursive: true, force: true });
}
