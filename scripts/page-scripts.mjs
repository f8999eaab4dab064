// Every script the first screen fetches, each with its size gzip -9: the entry and its static
// imports (the module preloads of index.html), the pieces the root loads as soon as it mounts
// with their own imports, and the largest other language's table (English is in the entry; the
// chosen language is fetched before the first render). Shared by the page budget and the benches.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

// Loaded by the root on mount, though split from the entry so its first render comes sooner.
const LOADED_AT_MOUNT = [
  "src/templates/basket/PromptDock.tsx",
  "src/sync/mountedAtRoot.tsx",
];
const LANGUAGE_TABLE = /^src\/i18n\/tables\/(?!en\.ts$)[^/]+\.ts$/;

/**
 * @param {string} graphPath the chunk graph the page's build wrote (build/page-chunks.json)
 * @param {string} dist the built page
 * @returns {{ files: { file: string, size: number }[], largestTable: { file: string, size: number }, total: number }}
 * Throws when the graph and the page do not describe each other.
 */
export function firstScreenScripts(graphPath, dist) {
  const chunks = JSON.parse(readFileSync(graphPath, "utf8"));
  const byFile = new Map(chunks.map((chunk) => [chunk.file, chunk]));
  const fail = (message) => {
    throw new Error(message);
  };

  const html = readFileSync(join(dist, "index.html"), "utf8");
  const named = [
    ...html.matchAll(
      /<(?:script[^>]*\bsrc|link[^>]*rel="modulepreload"[^>]*\bhref)="\/([^"]+\.js)"/g,
    ),
  ].map((m) => m[1]);
  const entries = chunks
    .filter((chunk) => chunk.isEntry)
    .map((chunk) => chunk.file);
  if (entries.length === 0) fail("the chunk graph names no entry script");
  for (const file of entries)
    if (!named.includes(file))
      fail(`${join(dist, "index.html")} does not load the entry ${file}`);

  const counted = new Set();
  const withImports = (file) => {
    if (counted.has(file)) return;
    if (!byFile.has(file)) fail(`${file} is not in the chunk graph`);
    counted.add(file);
    for (const imported of byFile.get(file).imports) withImports(imported);
  };
  for (const file of [...named, ...entries]) withImports(file);
  for (const source of LOADED_AT_MOUNT) {
    const chunk = chunks.find((candidate) => candidate.source === source);
    if (!chunk)
      fail(
        `${source} has no chunk of its own (renamed, or no longer loaded apart?)`,
      );
    withImports(chunk.file);
  }

  const gzipped = (file) =>
    gzipSync(readFileSync(join(dist, file)), { level: 9 }).length;
  const tables = chunks.filter(
    (chunk) => chunk.source && LANGUAGE_TABLE.test(chunk.source),
  );
  if (tables.length !== 6)
    fail(
      `expected the six other language tables as chunks of their own, found ${tables.length}`,
    );
  const largestTable = tables
    .map((chunk) => ({ file: chunk.file, size: gzipped(chunk.file) }))
    .sort((a, b) => b.size - a.size)[0];

  const files = [...counted].map((file) => ({ file, size: gzipped(file) }));
  const total =
    files.reduce((sum, { size }) => sum + size, 0) + largestTable.size;
  return { files, largestTable, total };
}
