// @vitest-environment node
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

  it("has no literal prose in any screen", () => {
    const prose = findUiLiteralsUnder(resolve(import.meta.dirname, ".."))
      .filter((literal) => !NOT_PROSE.has(literal.text))
      .map((literal) => `${literal.file}:${literal.line}: ${literal.text}`);
    expect(prose).toEqual([]);
  });
});
