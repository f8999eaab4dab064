// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PromptTemplate, TemplateFolder } from "../../ipc";
import { en } from "../../i18n/tables/en";
import {
  buildFolderTree,
  deleteFolderImpactText,
  filterAndSortTemplates,
  filterTreeByTemplates,
  flattenFolderRows,
  flattenVisibleTree,
  folderPath,
  invalidMoveTargets,
  planFolderEdit,
  resolvePersonaFilter,
  searchFolders,
  subtreeTemplateCount,
  templateMatchesPersonaFilter,
  uniqueFolderName,
  validateFolderName,
  type FolderTree,
} from "./folderTree";

const texts = en.promptTemplates;
const folder = (id: string, name: string, parentId: string | null = null, isDeleted = false): TemplateFolder => ({
  id,
  parentId,
  name,
  createdAt: "2025-01-01 00:00:00",
  updatedAt: "2025-01-01 00:00:00",
  localUpdatedAt: "2025-01-01 00:00:00",
  isDeleted,
});
const template = (id: string, title: string, folderId: string | null = null, extra: Partial<PromptTemplate> = {}): PromptTemplate => ({
  id,
  title,
  description: null,
  tags: [],
  variables: [],
  folderId,
  personaId: null,
  createdAt: "2025-01-01 00:00:00",
  updatedAt: "2025-01-01 00:00:00",
  localUpdatedAt: "2025-01-01 00:00:00",
  isDeleted: false,
  ...extra,
});

/** Every row as "depth:name", folders marked with a slash. */
const outline = (tree: FolderTree, expanded: Iterable<string> = tree.nodes.keys()) =>
  flattenVisibleTree(tree, new Set(expanded)).map((row) =>
    row.kind === "folder" ? `${row.depth}:${row.node.folder.name}/` : `${row.depth}:${row.template.title}`,
  );

/** A chain of folders f1 ⊃ f2 ⊃ … ⊃ fN. */
const chain = (count: number, prefix = "f") =>
  Array.from({ length: count }, (_, index) =>
    folder(`${prefix}${index + 1}`, `${prefix}${index + 1}`, index === 0 ? null : `${prefix}${index}`),
  );

describe("building the tree from synced rows", () => {
  it.each([
    ["a two-folder loop breaks at the smaller id", [folder("a", "A", "b"), folder("b", "B", "a")], ["0:A/", "1:B/"]],
    ["a self-parent is top level", [folder("a", "A", "a")], ["0:A/"]],
    [
      "a 3-cycle breaks at its smallest id",
      [folder("c", "C", "b"), folder("b", "B", "a"), folder("a", "A", "c")],
      ["0:A/", "1:B/", "2:C/"],
    ],
    [
      "a loop hanging under a folder outside it",
      [folder("x", "X", "y"), folder("y", "Y", "x"), folder("z", "Z", "x")],
      ["0:X/", "1:Y/", "1:Z/"],
    ],
    [
      "a deleted or unknown parent puts the folder at the top",
      [folder("a", "A", "gone"), folder("b", "B", "d"), folder("d", "D", null, true)],
      ["0:A/", "0:B/"],
    ],
  ])("%s, every folder once", (_, folders, rows) => {
    const tree = buildFolderTree(folders, []);
    expect(outline(tree)).toEqual(rows);
    expect(tree.nodes.size).toBe(rows.length);
  });

  it("puts templates of deleted, unknown or missing folders at the top level, whose path is /", () => {
    const tree = buildFolderTree(
      [folder("d", "D", null, true), folder("k", "K")],
      [
        template("1", "in deleted", "d"),
        template("2", "unknown", "nope"),
        template("3", "kept", "k"),
        template("4", "gone", null, { isDeleted: true }),
      ],
    );
    expect(outline(tree)).toEqual(["0:K/", "1:kept", "0:in deleted", "0:unknown"]);
    expect(folderPath("d", tree)).toBe("/");
  });

  it("sorts folders naturally, ignoring case, and titles by the chosen sort", () => {
    const folders = [folder("1", "Folder 10"), folder("2", "folder 2"), folder("3", "Folder 1")];
    const templates = [
      template("a", "Item 10", null, { updatedAt: "2025-01-02 00:00:00" }),
      template("b", "item 9", null, { createdAt: "2025-01-03 00:00:00" }),
      template("c", "Item 1"),
    ];
    expect(outline(buildFolderTree(folders, templates, "name"))).toEqual([
      "0:Folder 1/",
      "0:folder 2/",
      "0:Folder 10/",
      "0:Item 1",
      "0:item 9",
      "0:Item 10",
    ]);
    expect(outline(buildFolderTree([], templates, "latest"))).toEqual(["0:Item 10", "0:item 9", "0:Item 1"]);
    // Search results use the plain locale order instead.
    expect(filterAndSortTemplates(templates, " ITEM ", "name").map((entry) => entry.title)).toEqual(["Item 1", "Item 10", "item 9"]);
  });

  it("flattens only expanded folders, folders before templates at each level", () => {
    const tree = buildFolderTree([folder("a", "A"), folder("b", "B", "a")], [template("1", "root"), template("2", "in b", "b")]);
    expect(outline(tree, [])).toEqual(["0:A/", "0:root"]);
    expect(outline(tree, ["a"])).toEqual(["0:A/", "1:B/", "0:root"]);
    expect(flattenFolderRows(tree, new Set(["a", "b"])).map((row) => row.node.folder.name)).toEqual(["A", "B"]);
    expect(subtreeTemplateCount(tree.nodes.get("a")!)).toBe(1);
  });
});

describe("folder names and edits", () => {
  const emoji = "\u{1F3A8}";
  it.each([
    ["  Drafts  ", null],
    ["\u0085Drafts\u0085", null],
    ["   ", texts.folderNameRequired],
    ["\ufeff", null],
    ["a".repeat(80), null],
    [emoji.repeat(80), null],
    [emoji.repeat(81), "A folder name can be at most 80 characters."],
    ["a".repeat(81) + "/", "A folder name can be at most 80 characters."],
    ["a/b", texts.folderNameInvalidChars],
    ["a\\b", texts.folderNameInvalidChars],
    ["a\tb", texts.folderNameInvalidChars],
    ["a\u0085b", texts.folderNameInvalidChars],
    ["a\u200bb", null],
  ])("%j gives %j", (name, message) => {
    expect(validateFolderName(name, texts)).toBe(message);
  });

  const tree = buildFolderTree(
    [folder("a", "a"), folder("b", "B"), folder("t", "Target"), folder("ta", "A", "t"), folder("u", "Ärger")],
    [template("1", "x", "b"), template("2", "y", "b")],
  );

  it.each([
    ["an unknown folder", "zz", "X", null, { error: texts.folderNotFound }],
    ["a bad name", "b", "a/b", null, { error: texts.folderNameInvalidChars }],
    ["nothing changed but spaces", "b", "  B ", null, { steps: [] }],
    ["a rename", "b", "C", null, { steps: [{ kind: "rename", name: "C" }] }],
    ["a case-only rename", "b", "b", null, { steps: [{ kind: "rename", name: "b" }] }],
    ["a clash in the target place", "b", "A", "t", { error: "A folder named “A” already exists." }],
    ["a rename clashing with a sibling", "b", "A ", null, { error: "A folder named “A” already exists." }],
    ["non-ASCII letters do not fold, as in the store", "b", "ärger", null, { steps: [{ kind: "rename", name: "ärger" }] }],
    ["ASCII letters fold", "b", "TARGET", null, { error: "A folder named “TARGET” already exists." }],
    ["a move into itself", "t", "Target", "ta", { error: texts.folderMoveInvalid }],
  ])("plans %s", (_, id, name, parent, plan) => {
    expect(planFolderEdit(id, name, parent, tree, texts)).toEqual(plan);
  });

  it("moves before renaming when the new name is taken where the folder is now", () => {
    const local = buildFolderTree([folder("b", "B"), folder("a", "a"), folder("t", "T")], []);
    expect(planFolderEdit("b", "A", "t", local, texts)).toEqual({
      steps: [
        { kind: "move", parentId: "t" },
        { kind: "rename", name: "A" },
      ],
    });
    expect(planFolderEdit("b", "C", "t", local, texts)).toEqual({
      steps: [
        { kind: "rename", name: "C" },
        { kind: "move", parentId: "t" },
      ],
    });
  });

  it("refuses moves that would nest deeper than 8 levels, in the picker and the plan", () => {
    const deep = buildFolderTree([...chain(6, "d"), ...chain(3, "h")], []);
    expect(invalidMoveTargets("h1", deep).has("d6")).toBe(true);
    expect(invalidMoveTargets("h1", deep).has("d5")).toBe(false);
    expect(invalidMoveTargets("h1", deep)).toEqual(new Set(["h1", "h2", "h3", "d6"]));
    expect(planFolderEdit("h1", "h1", "d6", deep, texts)).toEqual({ error: texts.folderMoveInvalid });
    expect(planFolderEdit("h1", "h1", "d5", deep, texts)).toEqual({ steps: [{ kind: "move", parentId: "d5" }] });
  });

  it("numbers a new folder's name past the taken ones, ASCII case folded", () => {
    expect(uniqueFolderName("New Folder", [folder("1", "New Folder"), folder("2", "new folder 2")])).toBe("New Folder 3");
    expect(uniqueFolderName("New Folder", [folder("1", "Other")])).toBe("New Folder");
  });

  it("says what a delete moves", () => {
    expect(deleteFolderImpactText("b", tree, texts)).toBe(
      "What's inside isn't deleted — it moves to the top level (2 templates, 0 sub-folders with their contents).",
    );
    expect(deleteFolderImpactText("a", tree, texts)).toBe(texts.deleteFolderEmpty);
    expect(deleteFolderImpactText("zz", tree, texts)).toBe(texts.deleteFolderEmpty);
  });
});

describe("searching and filtering", () => {
  const tree = buildFolderTree(
    [folder("w", "Work"), folder("p", "Portraits", "w"), folder("o", "Other")],
    [
      template("1", "Mine", "p", { personaId: "ann" }),
      template("2", "Orphan link", "o", { personaId: "gone" }),
      template("3", "Free", null),
    ],
  );
  const known = new Set(["ann"]);

  it("finds folders by name, ordered by path", () => {
    expect(searchFolders(" R ", tree).map((node) => folderPath(node.folder.id, tree))).toEqual(["/Other", "/Work", "/Work/Portraits"]);
    expect(searchFolders("  ", tree)).toEqual([]);
  });

  it.each([
    ["__all__", ["0:Other/", "1:Orphan link", "0:Work/", "1:Portraits/", "2:Mine", "0:Free"]],
    ["__none__", ["0:Other/", "1:Orphan link", "0:Free"]],
    ["ann", ["0:Work/", "1:Portraits/", "2:Mine"]],
  ])("filters by persona %s, an unknown link counting as none", (filter, rows) => {
    const filtered = filterTreeByTemplates(tree, (entry) => templateMatchesPersonaFilter(entry.personaId, filter, known));
    expect(outline(filtered)).toEqual(rows);
  });

  it.each([
    ["ann", known, "ann"],
    ["gone", known, "__all__"],
    ["__none__", known, "__none__"],
    ["gone", null, "gone"],
  ])("reads the filter %s", (value, ids, resolved) => {
    expect(resolvePersonaFilter(value, ids)).toBe(resolved);
  });
});
