// Keeps the repository's map true: every path a page names in backticks (`src/library/`,
// `ui/src/shell/index.ts`, `scripts/test`) is there, and the architecture page names every
// folder of src/ and ui/src/. Fails naming each path gone and each folder left out.
// Usage: node scripts/named-paths.mjs docs/ARCHITECTURE.md README.md
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";

const ROOT = resolve(import.meta.dirname, "..");
const MAP = "docs/ARCHITECTURE.md";
const TOP = [
  "src",
  "ui",
  "tests",
  "tools",
  "bench",
  "scripts",
  "docs",
  "packaging",
  "assets",
  "cmake",
];
const pages = process.argv.slice(2);
if (pages.length === 0) pages.push(MAP);

const SPAN = /`([^`\n]+)`/g;
/** The repository paths a span names: words under a top folder, placeholders (<area>, *) left out. */
const pathsIn = (span) =>
  span
    .split(/\s+/)
    .map((word) => word.replace(/[),;:]+$/, ""))
    .filter(
      (word) =>
        TOP.includes(word.split("/")[0]) &&
        word.includes("/") &&
        !/[<>*{}…]/.test(word),
    );

/** A path names a file or folder, or a module by its stem (`src/library/tag_index/reads`). */
function present(path) {
  const full = join(ROOT, path);
  if (existsSync(full))
    return !path.endsWith("/") || statSync(full).isDirectory();
  const folder = dirname(full);
  return (
    existsSync(folder) &&
    readdirSync(folder).some((name) => name.startsWith(`${basename(full)}.`))
  );
}

const folders = (under) =>
  readdirSync(join(ROOT, under), { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => `${under}/${entry.name}/`);

let failed = false;
for (const page of pages) {
  if (!existsSync(join(ROOT, page))) {
    console.error(`named paths: ${page} is missing`);
    failed = true;
    continue;
  }
  const text = readFileSync(join(ROOT, page), "utf8");
  const named = [
    ...new Set([...text.matchAll(SPAN)].flatMap((match) => pathsIn(match[1]))),
  ];
  for (const path of named.filter((path) => !present(path))) {
    console.error(`named paths: ${page} names \`${path}\`, which is not there`);
    failed = true;
  }
  if (page === MAP) {
    for (const folder of [...folders("src"), ...folders("ui/src")].filter(
      (folder) => !named.includes(folder),
    )) {
      console.error(`named paths: ${MAP} has no entry for \`${folder}\``);
      failed = true;
    }
  }
  if (!failed)
    console.log(`named paths: ${page}: ${named.length} paths, all there`);
}
if (failed) process.exit(1);
