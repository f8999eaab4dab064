// @vitest-environment node
// Every text a screen shows reaches it through the text tables; a literal in a screen would read
// the same in every language. The check reads every module the window runs, components and plain
// modules alike (tests and the tables aside): a toast built in a queue is as visible as a label.
import { relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { findUiLiterals, findUiLiteralsUnder, uiModules } from "../testing/uiLiterals";

/** Literals that are no prose: product and model names, example inputs, units and marks. */
const NOT_PROSE = new Set([
  // The product's wordmark, split for its accent, and its name.
  "qu",
  "illn",
  "ook",
  "quillnook",
  // Names of providers and models, and example values in empty fields.
  "OpenAI",
  "Anthropic",
  "Ollama",
  "Google Drive",
  "macOS Keychain",
  "Windows Credential Manager",
  "gpt-...",
  "claude-...",
  "gemini-...",
  "http://127.0.0.1:8000/v1",
  "Qwen/Qwen2-VL-7B-Instruct",
  "Qwen/Qwen2.5-3B-Instruct",
  "llama3.2-vision",
  "minicpm-v",
  "ollama cp",
  // File names on the sample cards of the appearance settings.
  "photo.jpg",
  "IMG_1234",
  // Units and marks; a gallery density's grid beside its name.
  "GB",
  "i",
  "3x3",
  "2x2",
  "1x1",
]);

/**
 * Modules whose words never reach the window, each for its reason. Everything else under ui/src
 * is checked.
 */
const NOT_WINDOW_TEXT: Record<string, string> = {
  "analysis/pipeline/prompts.ts": "instructions sent to the vision model",
  "analysis/pipeline/cloudTranslations.ts": "instructions sent to the vision model",
  "analysis/parseChunkKeywords.ts": "the chunk store's own refusal, mirrored so an analysis leaves out what the store would refuse",
  "analysis/providers/baseUrl.ts": "words of errors thrown past the set-up check; screens name a bad address by its kind",
  "shell/errors/errorReportPayload.ts": "the text of an error report, which leaves the machine and is never shown",
  // The languages' own names, the same in every language.
  "i18n/languages.ts": "each language's name in its own words",
  // The English half of a category's full label ("Lighting & Palette · 조명 및 팔레트").
  "library/categories.ts": "the English category labels, shown beside the translated ones",
};

describe("screen texts", () => {
  it("finds JSX text, literals in JSX, user-facing attributes, option labels and toasts, and leaves other strings", () => {
    const source = `
      export function Screen({ t, on }) {
        showToast("Saved the file", "success");
        const options = [{ value: "a", label: "First choice" }];
        return (
          <div className="row" data-state="open" title="Row title" aria-label={on ? "Open row" : "Closed row"}>
            Plain words
            {on && "Shown when on"}
            {\`\${t.count} items\`}
            <input placeholder="Type here" value={t.value} onChange={() => track("not shown")} />
            <span>{t.text}</span>
            <span>✕ — 42%</span>
          </div>
        );
      }`;
    expect(findUiLiterals("Screen.tsx", source).map((literal) => literal.text)).toEqual([
      "Saved the file",
      "First choice",
      "Row title",
      "Open row",
      "Closed row",
      "Plain words",
      "Shown when on",
      "items",
      "Type here",
    ]);
  });

  it("has no literal prose in any module of the window", () => {
    const prose = findUiLiteralsUnder(resolve(import.meta.dirname, ".."))
      .filter((literal) => !NOT_PROSE.has(literal.text) && !(literal.file in NOT_WINDOW_TEXT))
      .map((literal) => `${literal.file}:${literal.line}: ${literal.text}`);
    expect(prose).toEqual([]);
  });

  it("reads plain modules too: prose a function hands back, not ids or keys", () => {
    const source = `
      export function completion(mode: string, texts: Texts): string {
        if (mode === "replace") return "Decompose complete";
        if (mode === "key") return "subject";
        if (mode === "camel") return "tooLong";
        return \`Unsupported format: .\${mode}\`;
      }`;
    expect(findUiLiterals("queue.ts", source).map((literal) => literal.text)).toEqual(["Decompose complete", "Unsupported format: ."]);
  });

  it("checks every module of the window but the listed ones", () => {
    const root = resolve(import.meta.dirname, "..");
    const modules = uiModules(root).map((path) => relative(root, path));
    expect(modules).toEqual(expect.arrayContaining(["analysis/queue/decomposeQueue.ts", "library/importQueue.tsx"]));
    expect(modules.filter((path) => /\.test\.|(^|\/)(tables|testing)\//.test(path))).toEqual([]);
    // Every listed module exists, so the list cannot outlive what it excuses.
    expect(Object.keys(NOT_WINDOW_TEXT).filter((path) => !modules.includes(path))).toEqual([]);
  });
});
