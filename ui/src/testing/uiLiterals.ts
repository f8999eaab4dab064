// Finds texts a screen would show as written, whatever the chosen language: JSX text, string
// literals in JSX, user-facing attributes and properties, toast messages, and prose that a
// function hands back (a message built in a plain module). Words reach the window only through
// the text tables; a literal without a letter (a symbol, a number) is not prose.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";

export interface UiLiteral {
  readonly file: string;
  readonly line: number;
  readonly text: string;
}

/** Attributes and properties whose value a person reads or hears. */
export const USER_FACING_ATTRIBUTES = new Set([
  "title",
  "aria-label",
  "aria-description",
  "aria-valuetext",
  "aria-roledescription",
  "placeholder",
  "alt",
  "label",
  "caption",
  "hint",
  "description",
  "tooltip",
  "heading",
  "message",
  "subtitle",
  "emptyText",
  "emptyMessage",
  "confirmLabel",
  "cancelLabel",
]);

const LETTER = /\p{L}/u;
/** A returned text that reads as words: a capitalised word, or two words. Ids and keys do not. */
const PROSE = /\p{Lu}\p{Ll}|\p{L}{2,} +\p{L}{2,}/u;
/** A camelCase key ("tooLong") has a capital inside it but is no word a person reads. */
const KEY = /^\p{Ll}[\p{L}\p{N}]*$/u;
const isProse = (text: string) => PROSE.test(text) && !KEY.test(text);

function literalTexts(node: ts.Node): ts.Node[] {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node];
  if (ts.isTemplateExpression(node)) {
    return [node.head, ...node.templateSpans.flatMap((span) => [span.literal, ...literalTexts(span.expression)])];
  }
  if (ts.isParenthesizedExpression(node)) return literalTexts(node.expression);
  if (ts.isConditionalExpression(node)) return [...literalTexts(node.whenTrue), ...literalTexts(node.whenFalse)];
  if (ts.isBinaryExpression(node)) {
    const kind = node.operatorToken.kind;
    if (
      kind === ts.SyntaxKind.PlusToken ||
      kind === ts.SyntaxKind.BarBarToken ||
      kind === ts.SyntaxKind.QuestionQuestionToken ||
      kind === ts.SyntaxKind.AmpersandAmpersandToken
    ) {
      return [...(kind === ts.SyntaxKind.AmpersandAmpersandToken ? [] : literalTexts(node.left)), ...literalTexts(node.right)];
    }
  }
  return [];
}

function textOf(node: ts.Node): string {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return node.text;
  if (ts.isTemplateHead(node) || ts.isTemplateMiddle(node) || ts.isTemplateTail(node)) return node.text;
  return node.getText();
}

/** The user-visible literals of one module's source. */
export function findUiLiterals(file: string, source: string): UiLiteral[] {
  const sourceFile = ts.createSourceFile(
    file,
    source,
    ts.ScriptTarget.Latest,
    true,
    file.endsWith(".ts") ? ts.ScriptKind.TS : ts.ScriptKind.TSX,
  );
  const found: UiLiteral[] = [];
  const report = (node: ts.Node, text: string) => {
    const trimmed = text.replace(/\s+/g, " ").trim();
    if (!LETTER.test(trimmed)) return;
    found.push({ file, line: sourceFile.getLineAndCharacterOfPosition(node.getStart()).line + 1, text: trimmed });
  };
  const visit = (node: ts.Node) => {
    if (ts.isJsxText(node)) report(node, node.text);
    else if (ts.isJsxExpression(node) && node.expression && !ts.isJsxAttribute(node.parent)) {
      for (const literal of literalTexts(node.expression)) report(literal, textOf(literal));
    } else if (ts.isJsxAttribute(node) && node.initializer && USER_FACING_ATTRIBUTES.has(node.name.getText())) {
      const value = ts.isJsxExpression(node.initializer) ? node.initializer.expression : node.initializer;
      if (value) for (const literal of literalTexts(value)) report(literal, textOf(literal));
    } else if (ts.isPropertyAssignment(node) && USER_FACING_ATTRIBUTES.has(node.name.getText().replace(/^"|"$/g, ""))) {
      // Option records ({ value, label: "…" }) handed to a select or a menu.
      for (const literal of literalTexts(node.initializer)) report(literal, textOf(literal));
    } else if (ts.isReturnStatement(node) && node.expression) {
      for (const literal of literalTexts(node.expression)) if (isProse(textOf(literal))) report(literal, textOf(literal));
    } else if (ts.isCallExpression(node) && /(^|\.)showToast$/.test(node.expression.getText()) && node.arguments.length > 0) {
      for (const literal of literalTexts(node.arguments[0])) report(literal, textOf(literal));
    }
    ts.forEachChild(node, visit);
  };
  visit(sourceFile);
  return found;
}

/** Folders whose modules are no part of the window: the texts themselves and test helpers. */
const NOT_WINDOW_FOLDERS = new Set(["tables", "testing"]);

/** Every module under a folder that the window runs: components and plain modules, not tests. */
export function uiModules(root: string): string[] {
  const files: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) {
        if (!NOT_WINDOW_FOLDERS.has(name)) walk(path);
      } else if (/\.tsx?$/.test(name) && !/\.(test|bench|d)\.tsx?$/.test(name)) files.push(path);
    }
  };
  walk(root);
  return files.sort();
}

export function findUiLiteralsUnder(root: string): UiLiteral[] {
  return uiModules(root).flatMap((path) => findUiLiterals(relative(root, path), readFileSync(path, "utf8")));
}
