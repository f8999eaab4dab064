// @vitest-environment node
// The import boundaries between the shell and the areas, read from the source files. The frame,
// the kit and the shell's index import no area, not even through another module; an area reaches
// the shell only through the shell's index, and another area's modules but never its components;
// and no chain of imports in ui/src comes back to where it started.
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { cyclesOf } from "../../../scripts/import-cycles.mjs";

const SRC = resolve(import.meta.dirname, "..");
const AREAS = ["library", "analysis", "templates", "translation", "usage", "sync"];
const SHELL_INDEX = "shell/index.ts";
const KIT_INDEX = "shell/primitives/index.ts";

/** Every relative module named by an import, an export-from, a side-effect import or import(). */
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}(?:\/[^"']*)?)["']/g;

const sourceFiles = (readdirSync(SRC, { recursive: true }) as string[])
  .map((file) => file.split("\\").join("/"))
  // This file's own table holds sample imports, not its imports.
  .filter((file) => /\.tsx?$/.test(file) && !file.endsWith(".d.ts") && file !== "shell/boundaries.test.ts");

const isTest = (file: string) => /\.test\.tsx?$/.test(file);
const areaOf = (file: string) => AREAS.find((area) => file.startsWith(`${area}/`));

/** The source file a relative specifier names, as a path under src/; null if none is found. */
function resolveSpecifier(fromFile: string, specifier: string): string | null {
  const base = resolve(SRC, dirname(fromFile), specifier);
  for (const suffix of ["", ".ts", ".tsx", "/index.ts", "/index.tsx"]) {
    const candidate = base + suffix;
    if (existsSync(candidate) && statSync(candidate).isFile()) return relative(SRC, candidate).split("\\").join("/");
  }
  return null;
}

type Graph = Map<string, { target: string | null }[]>;

function importsOf(file: string, text = readFileSync(join(SRC, file), "utf8")): { specifier: string; target: string | null }[] {
  return [...text.matchAll(SPECIFIER)].map((match) => ({
    specifier: match[1]!,
    target: resolveSpecifier(file, match[1]!),
  }));
}

const graph = new Map(sourceFiles.map((file) => [file, importsOf(file)]));

/** The first chain of imports from a file to an area's file, or null when none leads there. */
function chainToArea(start: string): string[] | null {
  const seen = new Set([start]);
  const queue: string[][] = [[start]];
  while (queue.length > 0) {
    const chain = queue.shift()!;
    for (const { target } of graph.get(chain.at(-1)!) ?? []) {
      if (target === null || seen.has(target)) continue;
      if (areaOf(target)) return [...chain, target];
      seen.add(target);
      queue.push([...chain, target]);
    }
  }
  return null;
}

describe("the import boundaries", () => {
  it("resolves every relative import, so no rule below passes for want of an edge", () => {
    const unresolved = [...graph].flatMap(([file, imports]) =>
      imports.filter((entry) => entry.target === null && !entry.specifier.endsWith(".css")).map((entry) => `${file} -> ${entry.specifier}`),
    );
    expect(unresolved).toEqual([]);
    expect(sourceFiles.filter((file) => file.startsWith("shell/frame/")).length).toBeGreaterThan(0);
    expect(sourceFiles).toContain(KIT_INDEX);
    expect(sourceFiles).toContain(SHELL_INDEX);
  });

  it("keeps every area out of reach of the frame, the kit and the shell's index", () => {
    // Tests may compose the frame with an area's parts, as the root does.
    const chains = sourceFiles
      .filter((file) => (/^shell\/(frame|primitives)\//.test(file) || file === SHELL_INDEX) && !isTest(file))
      .map(chainToArea)
      .filter((chain) => chain !== null)
      .map((chain) => chain.join(" -> "));
    expect(chains).toEqual([]);
  });

  it("lets an area reach the shell only through the shell's index", () => {
    const deep = sourceFiles
      .filter((file) => areaOf(file))
      .flatMap((file) =>
        graph
          .get(file)!
          .filter(({ target }) => target?.startsWith("shell/") && target !== SHELL_INDEX)
          .map(({ specifier }) => `${file} -> ${specifier}`),
      );
    expect(deep).toEqual([]);
  });

  it("keeps the kit's index to the kit alone", () => {
    const outside = graph
      .get(KIT_INDEX)!
      .filter(({ target }) => !target?.startsWith("shell/primitives/"))
      .map(({ specifier }) => specifier);
    expect(outside).toEqual([]);
  });

  it("finds no import cycle in ui/src", () => {
    expect(cyclesOf(graph).map((cycle) => cycle.join(" -> "))).toEqual([]);
  });

  it("finds a cycle through a lazy import and leaves a diamond alone", () => {
    const edges = (pairs: [string, string][]): Graph => {
      const result: Graph = new Map();
      for (const [from, to] of pairs) {
        result.set(from, [...(result.get(from) ?? []), { target: to }]);
        if (!result.has(to)) result.set(to, []);
      }
      return result;
    };
    const lazy = importsOf("templates/context.tsx", 'const Dock = lazy(() => import("./basket/PromptDock"));');
    const fixture: Graph = new Map<string, { target: string | null }[]>([
      ["templates/context.tsx", lazy],
      ["templates/basket/PromptDock.tsx", [{ target: "library/context.tsx" }]],
      ["library/context.tsx", [{ target: "templates/context.tsx" }]],
    ]);
    expect(cyclesOf(fixture)).toEqual([
      ["templates/context.tsx", "templates/basket/PromptDock.tsx", "library/context.tsx", "templates/context.tsx"],
    ]);
    expect(
      cyclesOf(
        edges([
          ["a", "b"],
          ["a", "c"],
          ["b", "d"],
          ["c", "d"],
        ]),
      ),
    ).toEqual([]);
    expect(cyclesOf(edges([["a", "a"]]))).toEqual([["a", "a"]]);
  });

  it("keeps one area's components out of another's modules", () => {
    // Areas share data hooks and pure modules; a component (a .tsx module) stays in its own area,
    // and another area gets what it draws through a context slot or the area's public face, its
    // context.tsx (the library offers its tag chip and inspector there). The settings pages of the
    // translation and usage areas may use the model providers' and local server's own pieces.
    const shared = (from: string, to: string) =>
      (/^(translation|usage)\//.test(from) && /^analysis\/(providers|localServer)\//.test(to)) || /^[a-z]+\/context\.tsx$/.test(to);
    const crossings = sourceFiles
      .filter((file) => areaOf(file) && !isTest(file))
      .flatMap((file) =>
        graph
          .get(file)!
          .filter(({ target }) => target?.endsWith(".tsx") && areaOf(target) !== areaOf(file) && !shared(file, target))
          .map(({ specifier }) => `${file} -> ${specifier}`),
      );
    expect(crossings).toEqual([]);
  });

  it.each([
    ["a named import", 'import { Modal } from "../shell/primitives/Modal";', "../shell/primitives/Modal"],
    ["a type import", 'import type { AppView } from "../../shell/navigation";', "../../shell/navigation"],
    ["a re-export", 'export { useMainScroll } from "./mainScroll";', "./mainScroll"],
    ["a side-effect import", 'import "./styles/index.css";', "./styles/index.css"],
    ["a dynamic import", 'const m = await import("../library/queries");', "../library/queries"],
    ["a multi-line import", 'import {\n  A,\n  B,\n} from "../../library/context";', "../../library/context"],
  ])("reads %s", (_, text, specifier) => {
    expect(importsOf("shell/frame/AppShell.tsx", text).map((entry) => entry.specifier)).toEqual([specifier]);
  });
});
