// The back end's layers, read from the #include lines of src/: no chain of includes between
// folders comes back to the folder it left (a folder's detail/ counts as the folder), and a
// header under a detail/ folder is included only from within the module that owns it.
// Fails naming each cycle and each reach into another module's detail/.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import { dirname, join, posix, relative, resolve } from "node:path";
import { cyclesOf } from "./import-cycles.mjs";

const SRC = resolve(process.argv[2] ?? join(import.meta.dirname, "../src"));
const INCLUDE = /^\s*#\s*include\s+"([^"]+)"/gm;

const files = readdirSync(SRC, { recursive: true })
  .map((file) => file.split("\\").join("/"))
  .filter((file) => /\.(h|cpp)$/.test(file));

/** The file a quoted include names, as a path under src/ (its own folder first, as the compiler
 * looks); null for one that is not in src/ (a generated or outside header). */
function resolveInclude(fromFile, name) {
  for (const candidate of [
    posix.join(posix.dirname(fromFile), name),
    posix.normalize(name),
  ]) {
    if (!candidate.startsWith("../") && existsSync(join(SRC, candidate)))
      return candidate;
  }
  return null;
}

/** The module a file belongs to: its folder, a detail/ folder counting as the one above it. */
const moduleOf = (file) =>
  posix
    .dirname(file)
    .split("/")
    .filter((part) => part !== "detail")
    .join("/");

/** The top folder under src/ ("." for src/main.cpp): the unit the layers are made of. */
const layerOf = (file) => (file.includes("/") ? file.split("/")[0] : ".");

const includes = files.flatMap((file) =>
  [...readFileSync(join(SRC, file), "utf8").matchAll(INCLUDE)].map((match) => ({
    file,
    name: match[1],
    target: resolveInclude(file, match[1]),
  })),
);

const edges = new Map();
for (const { file, target } of includes) {
  if (!edges.has(layerOf(file))) edges.set(layerOf(file), []);
  if (target === null || layerOf(target) === layerOf(file)) continue;
  const list = edges.get(layerOf(file));
  if (!list.some((edge) => edge.target === layerOf(target)))
    list.push({ target: layerOf(target) });
}

/** For each folder pair of a cycle, one include that makes the step. */
const witness = (from, to) =>
  includes.find(
    ({ file, target }) =>
      target && layerOf(file) === from && layerOf(target) === to,
  );

let failed = false;
for (const cycle of cyclesOf(edges)) {
  failed = true;
  console.error(`src layers: a cycle between folders: ${cycle.join(" -> ")}`);
  for (let i = 0; i + 1 < cycle.length; i++) {
    const step = witness(cycle[i], cycle[i + 1]);
    console.error(`  src/${step.file} includes "${step.name}"`);
  }
}

const intrusions = includes.filter(
  ({ file, target }) =>
    target?.split("/").includes("detail") &&
    !(moduleOf(file) + "/").startsWith(moduleOf(target) + "/"),
);
for (const { file, name, target } of intrusions) {
  failed = true;
  console.error(
    `src layers: src/${file} includes "${name}", internal to src/${moduleOf(target)}/`,
  );
}

if (files.length === 0 || edges.size < 2) {
  console.error(
    `src layers: no folders read under ${relative(process.cwd(), SRC) || "."}`,
  );
  failed = true;
}
if (failed) process.exit(1);
console.log(
  `src layers: ${edges.size} folders of src/, no cycle, no reach into another module's detail/`,
);
