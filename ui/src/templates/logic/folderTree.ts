// The folder tree of the template screens, built from the two flat lists the back end answers.
// It is always well formed: synced rows may name deleted or unknown parents or form loops, and
// every folder still shows exactly once. It also checks a folder edit the way the store will,
// so the user sees the message before any command runs.
import { interpolate } from "../../i18n";
import type { PromptTemplate, TemplateFolder } from "../../ipc";

export const MAX_FOLDER_DEPTH = 8;
export const MAX_FOLDER_NAME_CHARS = 80;
export const DEFAULT_FOLDER_NAME = "New Folder";
// Walks up the tree stop here even on a damaged tree.
const ANCESTRY_GUARD = 33;

export type TemplateSort = "latest" | "name";

export interface FolderNode {
  folder: TemplateFolder;
  /** The parent this tree gives the folder: null at the top level. */
  parentId: string | null;
  children: FolderNode[];
  templates: PromptTemplate[];
}

export interface FolderTree {
  roots: FolderNode[];
  rootTemplates: PromptTemplate[];
  nodes: Map<string, FolderNode>;
}

export type VisibleRow =
  { kind: "folder"; node: FolderNode; depth: number; expanded: boolean } | { kind: "template"; template: PromptTemplate; depth: number };

export type FolderEditStep = { kind: "rename"; name: string } | { kind: "move"; parentId: string | null };
export type FolderEditPlan = { error: string } | { steps: FolderEditStep[] };

export const PERSONA_FILTER_ALL = "__all__";
export const PERSONA_FILTER_NONE = "__none__";

/** The texts the checks answer with, from the text tables' promptTemplates section. */
export interface FolderTexts {
  folderNameRequired: string;
  folderNameTooLong: string;
  folderNameInvalidChars: string;
  folderNotFound: string;
  folderMoveInvalid: string;
  folderNameTaken: string;
  deleteFolderEmpty: string;
  deleteFolderMovesContents: string;
}

const naturalCollator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
const plainCollator = new Intl.Collator();

// The store's White_Space set: U+0085 is trimmed, U+FEFF (which \s holds) is not.
const WHITE_SPACE = "\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000";
const TRIM = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, "gu");
const FORBIDDEN = /[/\\\u0000-\u001f\u007f-\u009f]/u;

export const trimFolderName = (name: string): string => name.replace(TRIM, "");

/**
 * Folder names compare as the store compares them (SQLite's NOCASE): the 26 ASCII letters fold,
 * nothing else does, so "Ärger" and "ärger" are two names.
 */
export const foldFolderName = (name: string): string => name.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

function sortTemplates(templates: PromptTemplate[], sort: TemplateSort): void {
  if (sort === "name") templates.sort((a, b) => naturalCollator.compare(a.title, b.title));
  else templates.sort(byLatest);
}

function byLatest(a: PromptTemplate, b: PromptTemplate): number {
  if (a.updatedAt !== b.updatedAt) return a.updatedAt < b.updatedAt ? 1 : -1;
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? 1 : -1;
  return 0;
}

const byName = (a: FolderNode, b: FolderNode) => naturalCollator.compare(a.folder.name, b.folder.name);

export function buildFolderTree(
  folders: readonly TemplateFolder[] | null | undefined,
  templates: readonly PromptTemplate[] | null | undefined,
  sort: TemplateSort = "latest",
): FolderTree {
  const live = new Map<string, TemplateFolder>();
  for (const folder of folders ?? []) if (!folder.isDeleted) live.set(folder.id, folder);

  const parent = new Map<string, string | null>();
  for (const folder of live.values()) {
    const wanted = folder.parentId;
    parent.set(folder.id, wanted !== null && wanted !== folder.id && live.has(wanted) ? wanted : null);
  }

  // Each loop breaks at its member with the smallest id: walks run in id order and see earlier breaks.
  const ids = [...live.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const start of ids) {
    const passed = new Set<string>([start]);
    let at = parent.get(start) ?? null;
    while (at !== null) {
      if (at === start) {
        parent.set(start, null);
        break;
      }
      if (passed.has(at)) break;
      passed.add(at);
      at = parent.get(at) ?? null;
    }
  }

  const nodes = new Map<string, FolderNode>();
  for (const folder of live.values())
    nodes.set(folder.id, { folder, parentId: parent.get(folder.id) ?? null, children: [], templates: [] });
  const roots: FolderNode[] = [];
  for (const node of nodes.values()) {
    if (node.parentId === null) roots.push(node);
    else nodes.get(node.parentId)!.children.push(node);
  }

  const rootTemplates: PromptTemplate[] = [];
  for (const template of templates ?? []) {
    if (template.isDeleted) continue;
    const home = template.folderId !== null ? nodes.get(template.folderId) : undefined;
    (home ? home.templates : rootTemplates).push(template);
  }

  roots.sort(byName);
  sortTemplates(rootTemplates, sort);
  for (const node of nodes.values()) {
    node.children.sort(byName);
    sortTemplates(node.templates, sort);
  }
  return { roots, rootTemplates, nodes };
}

function walk(tree: FolderTree, expanded: ReadonlySet<string>, withTemplates: boolean): VisibleRow[] {
  const rows: VisibleRow[] = [];
  const level = (folders: readonly FolderNode[], templates: readonly PromptTemplate[], depth: number) => {
    for (const node of folders) {
      const open = expanded.has(node.folder.id);
      rows.push({ kind: "folder", node, depth, expanded: open });
      if (open) level(node.children, node.templates, depth + 1);
    }
    if (withTemplates) for (const template of templates) rows.push({ kind: "template", template, depth });
  };
  level(tree.roots, tree.rootTemplates, 0);
  return rows;
}

/** Depth first: at each level the folders (with the contents of expanded ones), then the templates. */
export const flattenVisibleTree = (tree: FolderTree, expanded: ReadonlySet<string>): VisibleRow[] => walk(tree, expanded, true);

export const flattenFolderRows = (tree: FolderTree, expanded: ReadonlySet<string>) =>
  walk(tree, expanded, false) as Extract<VisibleRow, { kind: "folder" }>[];

export function effectiveFolderId(template: Pick<PromptTemplate, "folderId">, tree: FolderTree): string | null {
  return template.folderId !== null && tree.nodes.has(template.folderId) ? template.folderId : null;
}

/** The nodes from the top level down to the folder; empty for none or a folder not in the tree. */
export function folderAncestry(folderId: string | null | undefined, tree: FolderTree): FolderNode[] {
  const chain: FolderNode[] = [];
  let node = folderId ? tree.nodes.get(folderId) : undefined;
  while (node && chain.length < ANCESTRY_GUARD) {
    chain.push(node);
    node = node.parentId !== null ? tree.nodes.get(node.parentId) : undefined;
  }
  return chain.reverse();
}

export function folderPath(folderId: string | null | undefined, tree: FolderTree): string {
  return (
    "/" +
    folderAncestry(folderId, tree)
      .map((node) => node.folder.name)
      .join("/")
  );
}

export const folderDepth = (folderId: string, tree: FolderTree): number => folderAncestry(folderId, tree).length;

/** 1 for a folder without sub-folders, 0 for a folder not in the tree. */
export function folderHeight(folderId: string, tree: FolderTree): number {
  const node = tree.nodes.get(folderId);
  if (!node) return 0;
  const height = (at: FolderNode): number => 1 + at.children.reduce((most, child) => Math.max(most, height(child)), 0);
  return height(node);
}

function descendants(node: FolderNode, into: Set<string>): void {
  into.add(node.folder.id);
  for (const child of node.children) descendants(child, into);
}

/** The folder, everything under it, and every folder where its subtree would be too deep. */
export function invalidMoveTargets(folderId: string, tree: FolderTree): Set<string> {
  const invalid = new Set<string>();
  const node = tree.nodes.get(folderId);
  if (!node) return invalid;
  descendants(node, invalid);
  const height = folderHeight(folderId, tree);
  for (const id of tree.nodes.keys()) if (folderDepth(id, tree) + height > MAX_FOLDER_DEPTH) invalid.add(id);
  return invalid;
}

/** The message for a name the store would refuse, or null. */
export function validateFolderName(name: string, texts: FolderTexts): string | null {
  const trimmed = trimFolderName(name);
  if (trimmed === "") return texts.folderNameRequired;
  if ([...trimmed].length > MAX_FOLDER_NAME_CHARS) return interpolate(texts.folderNameTooLong, { max: MAX_FOLDER_NAME_CHARS });
  if (FORBIDDEN.test(trimmed)) return texts.folderNameInvalidChars;
  return null;
}

const siblingsOf = (parentId: string | null, tree: FolderTree): FolderNode[] =>
  parentId === null ? tree.roots : (tree.nodes.get(parentId)?.children ?? []);

const nameTaken = (siblings: readonly FolderNode[], name: string, except: string | null) =>
  siblings.some((node) => node.folder.id !== except && foldFolderName(node.folder.name) === foldFolderName(name));

export function planFolderEdit(
  folderId: string,
  newName: string,
  newParentId: string | null,
  tree: FolderTree,
  texts: FolderTexts,
): FolderEditPlan {
  const node = tree.nodes.get(folderId);
  if (!node) return { error: texts.folderNotFound };
  const invalid = validateFolderName(newName, texts);
  if (invalid) return { error: invalid };
  const name = trimFolderName(newName);
  const moved = newParentId !== node.parentId;
  const renamed = name !== node.folder.name;
  if (moved && newParentId !== null && invalidMoveTargets(folderId, tree).has(newParentId)) return { error: texts.folderMoveInvalid };
  if (nameTaken(siblingsOf(newParentId, tree), name, folderId)) return { error: interpolate(texts.folderNameTaken, { name }) };
  const rename: FolderEditStep = { kind: "rename", name };
  const move: FolderEditStep = { kind: "move", parentId: newParentId };
  if (renamed && moved) {
    // Renaming first would clash where the folder still is: rename it in its new place instead.
    return { steps: nameTaken(siblingsOf(node.parentId, tree), name, folderId) ? [move, rename] : [rename, move] };
  }
  return { steps: renamed ? [rename] : moved ? [move] : [] };
}

/** The base name, or the base with the smallest free number from 2 up. */
export function uniqueFolderName(base: string, siblings: readonly { folder: TemplateFolder }[] | readonly TemplateFolder[]): string {
  const taken = new Set(siblings.map((entry) => foldFolderName("folder" in entry ? entry.folder.name : entry.name)));
  if (!taken.has(foldFolderName(base))) return base;
  for (let n = 2; ; n++) {
    const candidate = `${base} ${n}`;
    if (!taken.has(foldFolderName(candidate))) return candidate;
  }
}

export function deleteFolderImpactText(folderId: string, tree: FolderTree, texts: FolderTexts): string {
  const node = tree.nodes.get(folderId);
  const folders = node?.children.length ?? 0;
  const templates = node?.templates.length ?? 0;
  if (folders === 0 && templates === 0) return texts.deleteFolderEmpty;
  return interpolate(texts.deleteFolderMovesContents, { templates, folders });
}

/** The templates of the node and everything under it, in the tree at hand. */
export function subtreeTemplateCount(node: FolderNode): number {
  return node.children.reduce((sum, child) => sum + subtreeTemplateCount(child), node.templates.length);
}

export function searchFolders(query: string, tree: FolderTree): FolderNode[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return [];
  return [...tree.nodes.values()]
    .filter((node) => node.folder.name.toLowerCase().includes(needle))
    .map((node) => ({ node, path: folderPath(node.folder.id, tree) }))
    .sort((a, b) => plainCollator.compare(a.path, b.path))
    .map(({ node }) => node);
}

/** The tree keeping the templates that pass and the folders that still hold something kept. */
export function filterTreeByTemplates(tree: FolderTree, keep: (template: PromptTemplate) => boolean): FolderTree {
  const nodes = new Map<string, FolderNode>();
  const filterNode = (node: FolderNode): FolderNode | null => {
    const children = node.children.map(filterNode).filter((child): child is FolderNode => child !== null);
    const templates = node.templates.filter(keep);
    if (children.length === 0 && templates.length === 0) return null;
    const kept = { ...node, children, templates };
    nodes.set(node.folder.id, kept);
    return kept;
  };
  const roots = tree.roots.map(filterNode).filter((node): node is FolderNode => node !== null);
  return { roots, rootTemplates: tree.rootTemplates.filter(keep), nodes };
}

export function filterAndSortTemplates(templates: readonly PromptTemplate[], query: string, sort: TemplateSort): PromptTemplate[] {
  const needle = query.trim().toLowerCase();
  const kept = needle === "" ? [...templates] : templates.filter((template) => template.title.toLowerCase().includes(needle));
  if (sort === "name") return kept.sort((a, b) => plainCollator.compare(a.title, b.title));
  return kept.sort(byLatest);
}

/** Every template of a tree, folders first in tree order, then the top level. */
export function treeTemplates(tree: FolderTree): PromptTemplate[] {
  const all: PromptTemplate[] = [];
  const visit = (node: FolderNode) => {
    all.push(...node.templates);
    node.children.forEach(visit);
  };
  tree.roots.forEach(visit);
  all.push(...tree.rootTemplates);
  return all;
}

export function resolvePersonaFilter(value: string, knownPersonaIds: ReadonlySet<string> | null | undefined): string {
  if (!knownPersonaIds || value === PERSONA_FILTER_ALL || value === PERSONA_FILTER_NONE) return value;
  return knownPersonaIds.has(value) ? value : PERSONA_FILTER_ALL;
}

/** A link to a persona that is not listed counts as no persona. */
export function templateMatchesPersonaFilter(personaId: string | null, filter: string, knownPersonaIds: ReadonlySet<string>): boolean {
  if (filter === PERSONA_FILTER_ALL) return true;
  const linked = personaId !== null && knownPersonaIds.has(personaId) ? personaId : null;
  return filter === PERSONA_FILTER_NONE ? linked === null : linked === filter;
}
