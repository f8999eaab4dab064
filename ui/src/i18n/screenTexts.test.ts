// Every text a screen shows reaches it through the text tables; a literal in a screen would read
// the same in every language. The check reads the screens' source (components, tests aside).
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { findUiLiterals, findUiLiteralsUnder } from "../testing/uiLiterals";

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
  "sk-...",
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
  // Units and marks.
  "GB",
  "i",
]);

/**
 * Screens whose texts have not moved into the tables yet, with how many literals each still
 * holds. The list may only shrink: a new literal anywhere fails.
 */
const NOT_YET_MOVED: Readonly<Record<string, number>> = {
  "analysis/settings/GeminiProviderSettings.tsx": 1,
  "analysis/settings/OllamaModelPanel.tsx": 9,
  "analysis/settings/OllamaProviderSettings.tsx": 6,
  "analysis/settings/VisionModelCard.tsx": 5,
  "shell/errors/AppErrorBoundary.tsx": 2,
  "templates/editor/TemplateEditor.tsx": 19,
  "templates/editor/TemplateTagChip.tsx": 7,
  "templates/editor/editorDialogs.tsx": 1,
  "templates/studio/TemplateStudio.tsx": 1,
  "templates/studio/TemplateStudioScreen.tsx": 1,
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

  it("has no literal prose in a screen beyond the screens not yet moved", () => {
    const perFile = new Map<string, string[]>();
    for (const literal of findUiLiteralsUnder(resolve(import.meta.dirname, ".."))) {
      if (NOT_PROSE.has(literal.text)) continue;
      perFile.set(literal.file, [...(perFile.get(literal.file) ?? []), `${literal.line}: ${literal.text}`]);
    }
    const over = [...perFile]
      .filter(([file, texts]) => texts.length > (NOT_YET_MOVED[file] ?? 0))
      .map(([file, texts]) => ({ file, texts }));
    expect(over).toEqual([]);
  });
});
