#!/usr/bin/env node
// Writes the fixed translation data of the interface (target languages, the static dictionary
// and the demo card's dictionaries) from the design document that defines it, so the tables are
// copied by machine rather than retyped:
//   node tools/translation_data/extract.mjs <document.md> [output folder]
// The output folder defaults to ui/src/translation/data/. Run it again whenever the document's
// tables change; the files it writes are committed.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const [source, outArg] = process.argv.slice(2);
if (!source) {
  console.error("usage: extract.mjs <document.md> [output folder]");
  process.exit(2);
}
const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const out = outArg ? resolve(outArg) : join(root, "ui/src/translation/data");

const text = readFileSync(source, "utf8");
const start = text.search(/^# .*Translation dictionaries and target languages\s*$/m);
if (start < 0) fail("no section on translation dictionaries and target languages");
const rest = text.slice(start + 1);
const end = rest.search(/^# /m);
const section = end < 0 ? rest : rest.slice(0, end);

function fail(message) {
  console.error(`extract.mjs: ${message}`);
  process.exit(1);
}

// "- `TARGET_LANGUAGES`: N entries …: af Afrikaans; am Amharic (አማርኛ); …."
const languageLine = section.split("\n").find((line) => line.startsWith("- `TARGET_LANGUAGES`:"));
if (!languageLine) fail("no language list");
const declared = Number(/(\d+) entries/.exec(languageLine)?.[1]);
const listText = languageLine.slice(languageLine.indexOf("): ") + 3).replace(/\.\s*$/, "");
const languages = listText.split("; ").map((item) => {
  const match = /^(\S+) ([^(]+?)(?: \((.+)\))?$/.exec(item.trim());
  if (!match) fail(`unreadable language entry: ${item}`);
  return [match[1], match[2], match[3] ?? match[2]];
});
if (languages.length !== declared) fail(`expected ${declared} languages, read ${languages.length}`);

const quickLine = section.split("\n").find((line) => line.startsWith("- `QUICK_TARGET_LANGUAGES`:"));
if (!quickLine) fail("no quick language list");
const quick = /:\s*([^(]+)\(/
  .exec(quickLine)[1]
  .split(",")
  .map((code) => code.trim())
  .filter(Boolean);

/** The rows of the markdown table whose header row starts with `header`. */
function table(header) {
  const lines = section.split("\n");
  const at = lines.findIndex((line) => line.startsWith(header));
  if (at < 0) fail(`no table headed ${header}`);
  const columns = lines[at].split("|").slice(1, -1).map((cell) => cell.trim());
  const rows = [];
  for (const line of lines.slice(at + 2)) {
    if (!line.startsWith("|")) break;
    rows.push(line.split("|").slice(1, -1).map((cell) => cell.trim()));
  }
  return { columns, rows };
}

const korean = table("| English tag (key) | Korean |");
const demo = table("| English tag (key) | ko |");

const banner = "// Written by tools/translation_data/extract.mjs; do not edit by hand.\n";
const json = (value) => JSON.stringify(value, null, 2);

mkdirSync(out, { recursive: true });
writeFileSync(
  join(out, "targetLanguages.ts"),
  `${banner}\n/** code, English name, native name */\nexport const LANGUAGE_TABLE: readonly (readonly [string, string, string])[] = ${json(languages)};\n\nexport const QUICK_LANGUAGE_CODES: readonly string[] = ${json(quick)};\n`,
);
writeFileSync(
  join(out, "staticDictionary.ts"),
  `${banner}\n/** Per language, English tag key → translation; "ja" is present and empty. */\nexport const STATIC_DICTIONARY_TABLES: Readonly<Record<string, readonly (readonly [string, string])[]>> = ${json({ ko: korean.rows, ja: [] })};\n`,
);
writeFileSync(
  join(out, "demoDictionaries.ts"),
  `${banner}\n/** The languages of the demo card's dictionaries, in the order of each row's translations. */\nexport const DEMO_LANGUAGES: readonly string[] = ${json(demo.columns.slice(1))};\n\n/** English tag key, then one translation per language above. */\nexport const DEMO_ROWS: readonly (readonly string[])[] = ${json(demo.rows)};\n`,
);
console.log(`wrote ${languages.length} languages, ${korean.rows.length} Korean entries, ${demo.rows.length} demo tags × ${demo.columns.length - 1}`);
