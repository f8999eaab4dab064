// Measures the sync formats in Chromium against quillnook-devserver on a prepared data folder.
// The page is the sync test page (ui/e2e/pages/sync-drive), which loads sync's modules as the app
// does; the drive is the stand-in, reached through request routing.
//   - Sealing: the whole library read through the seven dirty lists, built into one metadata
//     bundle, gzipped and sealed; opening: the sealed bytes decrypted, inflated and parsed. The
//     reference is JSON.stringify and JSON.parse of the same rows in the same page.
//   - Heap: the page runs with V8's old space capped at 1.5 GB, so going past it fails the run;
//     the used heap is read after each step.
//   - Unlock: set-up and unlock of an end-to-end encrypted provider, with the page's count of key
//     derivations; the reference is Python's PBKDF2 with the same inputs.
//
//   node bench/sync_formats.mjs <devserver> <data dir>
import { spawnSync } from "node:child_process";
import { rm } from "node:fs/promises";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { startDevserver } from "./support/devserver.mjs";
import { useTestDriveClient } from "./support/testDriveClient.mjs";

const [devserver, dataDir] = process.argv.slice(2);
const uiDir = join(dirname(fileURLToPath(import.meta.url)), "../ui");
const require = createRequire(join(uiDir, "package.json"));
const { chromium } = require("playwright-core");
const { runnerImport } = await import(
  pathToFileURL(join(uiDir, "node_modules/vite/dist/node/index.js")).href
);

const RUNS = 3;
const median = (values) =>
  [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
const mb = (bytes) => `${(bytes / 1e6).toFixed(0)} MB`;

const { module: testPage } = await runnerImport(
  join(uiDir, "e2e/support/testPage.ts"),
  { logLevel: "error" },
);
const { module: drive } = await runnerImport(
  join(uiDir, "e2e/standins/drive.ts"),
  { logLevel: "error" },
);
await useTestDriveClient(runnerImport, uiDir);
const pageDir = await testPage.buildTestPage("sync-drive");

function pythonPbkdf2Ms() {
  const script = [
    "import hashlib, time",
    "t = time.perf_counter()",
    "hashlib.pbkdf2_hmac('sha256', 'bench passphrase'.encode(), bytes(range(16)), 600000, 32)",
    "print((time.perf_counter() - t) * 1000)",
  ].join("\n");
  const run = spawnSync("/usr/bin/python3", ["-c", script], {
    encoding: "utf8",
  });
  if (run.status !== 0) throw new Error(`python3: ${run.stderr}`);
  return Number(run.stdout.trim());
}

const { url, child } = await startDevserver(devserver, dataDir, pageDir);
const standin = await drive.start();
const browser = await chromium.launch({
  executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
  args: [
    "--no-sandbox",
    "--enable-precise-memory-info",
    "--js-flags=--max-old-space-size=1536",
  ],
});
try {
  const page = await browser.newPage();
  let crashed = false;
  page.on("crash", () => (crashed = true));
  await drive.routeDrive(page, standin);
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.ready === "true");

  // Sealing and opening the whole library.
  const bundle = [];
  for (let run = 0; run < RUNS; run++) {
    bundle.push(
      await page.evaluate(async () => {
        const sync = window.quillnookSync;
        const { commands, unwrapCommandResult: unwrap } = window.quillnookIpc;
        const heap = () => performance.memory.usedJSHeapSize;
        const start = performance.now();
        const lists = await Promise.all([
          commands.listDirtyPersonas(""),
          commands.listDirtySourceImages(""),
          commands.listDirtyPromptChunks(""),
          commands.listDirtyPersonaSourceImageMappings(""),
          commands.listDirtyTemplateFolders(""),
          commands.listDirtyPromptTemplates(""),
          commands.listDirtyTagTranslations(""),
        ]);
        const tables = Object.fromEntries(
          sync.SYNCED_TABLES.map((table, i) => [table, unwrap(lists[i])]),
        );
        const rows = Object.values(tables).reduce(
          (sum, list) => sum + list.length,
          0,
        );
        const readMs = performance.now() - start;
        const key = await sync.deriveSyncKey("bench", new Uint8Array(16));

        let t = performance.now();
        const text = JSON.stringify(tables);
        const stringifyMs = performance.now() - t;
        t = performance.now();
        JSON.parse(text);
        const parseMs = performance.now() - t;

        t = performance.now();
        const sealed = await sync.encryptBlob(
          key,
          await sync.encodeMetadataBundle(
            sync.buildMetadataBundle("bench-device", tables, ""),
          ),
        );
        const sealMs = performance.now() - t;
        const heapAfterSeal = heap();
        t = performance.now();
        const opened = await sync.parseMetadataBundle(
          await sync.decryptBlob(key, sealed),
        );
        const openMs = performance.now() - t;
        const heapAfterOpen = heap();
        const same = sync.SYNCED_TABLES.every(
          (table) => opened.tables[table].length === tables[table].length,
        );
        return {
          rows,
          readMs,
          jsonBytes: text.length,
          sealedBytes: sealed.length,
          stringifyMs,
          parseMs,
          sealMs,
          openMs,
          heapAfterSeal,
          heapAfterOpen,
          same,
        };
      }),
    );
  }
  const last = bundle.at(-1);
  if (!bundle.every((run) => run.same))
    throw new Error("an opened bundle differs from the rows sealed");
  console.log(
    `bundle of ${last.rows} rows (${mb(last.jsonBytes)} of JSON, sealed ${mb(last.sealedBytes)}; read through the dirty lists ${s(median(bundle.map((r) => r.readMs)))})`,
  );
  console.log(
    `sealing: median ${s(median(bundle.map((r) => r.sealMs)))} (runs ${bundle.map((r) => s(r.sealMs)).join(", ")}); goal under 10 s`,
  );
  console.log(
    `opening: median ${s(median(bundle.map((r) => r.openMs)))} (runs ${bundle.map((r) => s(r.openMs)).join(", ")}); goal under 10 s`,
  );
  console.log(
    `reference: JSON.stringify ${s(median(bundle.map((r) => r.stringifyMs)))}, JSON.parse ${s(median(bundle.map((r) => r.parseMs)))} of the same rows`,
  );
  console.log(
    `page heap: after sealing ${mb(Math.max(...bundle.map((r) => r.heapAfterSeal)))}, after opening ${mb(Math.max(...bundle.map((r) => r.heapAfterOpen)))}; old space capped at 1536 MB, page ${crashed ? "CRASHED" : "never ran out"}`,
  );

  // Set-up and unlock of an end-to-end encrypted provider.
  standin.refreshTokens.add("rt-bench");
  const unlock = await page.evaluate(async (runs) => {
    const sync = window.quillnookSync;
    const { commands, unwrapCommandResult: unwrap } = window.quillnookIpc;
    unwrap(await commands.setSyncRefreshToken("google_drive", "rt-bench"));
    let before = sync.syncKeyDerivationCount();
    let t = performance.now();
    await sync.setUpSyncSecurity("google_drive", "e2ee", "bench passphrase");
    const setUpMs = performance.now() - t;
    const setUpDerivations = sync.syncKeyDerivationCount() - before;
    // Something sealed to check the key against, as after a first push.
    const key = sync.SyncKeyCache.get("google_drive");
    const token = await sync.getAccessToken("google_drive");
    await sync
      .getDriveClient("google_drive")
      .uploadBlob(
        token,
        "images/a.png",
        await sync.encryptBlob(key, new Uint8Array([1])),
      );
    const unlockMs = [];
    const unlockDerivations = [];
    for (let run = 0; run < runs; run++) {
      sync.SyncKeyCache.clear();
      before = sync.syncKeyDerivationCount();
      t = performance.now();
      await sync.unlockSync("google_drive");
      unlockMs.push(performance.now() - t);
      unlockDerivations.push(sync.syncKeyDerivationCount() - before);
    }
    return { setUpMs, setUpDerivations, unlockMs, unlockDerivations };
  }, RUNS);
  const python = [pythonPbkdf2Ms(), pythonPbkdf2Ms(), pythonPbkdf2Ms()];
  console.log(
    `set-up: ${s(unlock.setUpMs)}, ${unlock.setUpDerivations} key derivation; unlock: median ${s(median(unlock.unlockMs))} ` +
      `(runs ${unlock.unlockMs.map(s).join(", ")}), key derivations per unlock ${unlock.unlockDerivations.join(", ")}; goal under 1 s, one derivation`,
  );
  console.log(
    `reference: Python's PBKDF2-SHA-256, 600,000 iterations, same inputs: median ${s(median(python))}`,
  );
} finally {
  await browser.close();
  await standin.stop();
  child.kill("SIGTERM");
  await rm(pageDir, { recursive: true, force: true });
}
