import { cleanup, render } from "@testing-library/react";
import { isValidElement } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { interpolate, interpolateNodes, placeholderNames, type InterpolationValues } from "./interpolate";

afterEach(cleanup);

describe("interpolate", () => {
  const cases: Array<{ name: string; text: string; values: InterpolationValues; expected: string }> = [
    {
      name: "fills a placeholder and leaves the sentence around it",
      text: "Cache cleared — {{size}} freed.",
      values: { size: "12 MB" },
      expected: "Cache cleared — 12 MB freed.",
    },
    {
      name: "an empty record leaves the text unchanged",
      text: "Cache cleared — {{size}} freed.",
      values: {},
      expected: "Cache cleared — {{size}} freed.",
    },
    {
      name: "blanks inside the braces are replaced like a plain placeholder",
      text: "A {{ size }} B {{\tsize\n}} C",
      values: { size: "x" },
      expected: "A x B x C",
    },
    {
      name: "a placeholder with blanks and no value stays, blanks included",
      text: "A {{  size }} B",
      values: { other: "x" },
      expected: "A {{  size }} B",
    },
    {
      name: "a name that begins with a digit is not a placeholder",
      text: "{{1count}} and {{count}}",
      values: { "1count": "no", count: 3 },
      expected: "{{1count}} and 3",
    },
    {
      name: "a name may begin with an underscore and hold digits and dots",
      text: "{{_a1}} {{a.b}}",
      values: { _a1: "u", "a.b": "dot" },
      expected: "u dot",
    },
    {
      name: "a dotted name is one flat name, not a path into a nested record",
      text: "{{a.b}}",
      values: { a: "nested?" },
      expected: "{{a.b}}",
    },
    {
      name: "a name used twice is replaced at both places",
      text: "The {{provider}} key is removed. You cannot analyze with {{provider}} until you enter it again.",
      values: { provider: "OpenAI" },
      expected: "The OpenAI key is removed. You cannot analyze with OpenAI until you enter it again.",
    },
    {
      name: "a value that itself holds a placeholder is inserted unchanged",
      text: "{{text}} / {{count}}",
      values: { text: "{{count}} tags", count: 7 },
      expected: "{{count}} tags / 7",
    },
    {
      name: "replacement patterns in a value are inserted literally",
      text: "Copied: {{text}}",
      values: { text: "$& $1 $$" },
      expected: "Copied: $& $1 $$",
    },
    {
      name: "numbers are plain digits without grouping",
      text: "{{a}} {{b}} {{c}}",
      values: { a: 1234567, b: 0, c: 2.5 },
      expected: "1234567 0 2.5",
    },
    {
      name: "single braces are plain text",
      text: "words in {braces} and {subject} become slots; {Variable} Templates",
      values: { braces: "x", subject: "y", Variable: "z" },
      expected: "words in {braces} and {subject} become slots; {Variable} Templates",
    },
    {
      name: "a triple brace keeps its outer brace",
      text: "{{{count}}}",
      values: { count: 2 },
      expected: "{2}",
    },
    {
      name: "inherited members of the record are not values",
      text: "{{toString}} {{constructor}}",
      values: {},
      expected: "{{toString}} {{constructor}}",
    },
    {
      name: "placeholders move with the word order of the language",
      text: "{{total}} 件中 {{done}} 件完了",
      values: { done: 3, total: 10 },
      expected: "10 件中 3 件完了",
    },
  ];

  it.each(cases)("$name", ({ text, values, expected }) => {
    expect(interpolate(text, values)).toBe(expected);
  });

  it("treats an undefined value as missing", () => {
    const values = { size: undefined } as unknown as InterpolationValues;
    expect(interpolate("{{size}}", values)).toBe("{{size}}");
  });
});

describe("placeholderNames", () => {
  it.each([
    ["", []],
    ["no placeholders", []],
    ["{{a}} {{ b }} {{a}}", ["a", "b", "a"]],
    ["{{9x}} {x} {{x.y}}", ["x.y"]],
  ] as const)("%j", (text, names) => {
    expect(placeholderNames(text)).toEqual(names);
  });
});

describe("interpolateNodes", () => {
  it("gives an empty list for an empty text and one piece without placeholders", () => {
    expect(interpolateNodes("", { a: "x" })).toEqual([]);
    expect(interpolateNodes("Plain text.", { a: "x" })).toEqual(["Plain text."]);
  });

  it("splices nodes into the text in order, keyed by name and position", () => {
    const text = "The saved model {{saved}} is called through {{installed}} — no need for {{command}}.";
    const pieces = interpolateNodes(text, {
      saved: <code>qwen2.5vl</code>,
      installed: <code>qwen2.5vl:7b</code>,
      command: <code>ollama cp</code>,
    });
    expect(pieces.filter((p) => typeof p === "string")).toEqual(["The saved model ", " is called through ", " — no need for ", "."]);
    const keys = pieces.flatMap((p) => (isValidElement(p) ? [p.key] : []));
    expect(keys).toEqual([
      `saved-${text.indexOf("{{saved}}")}`,
      `installed-${text.indexOf("{{installed}}")}`,
      `command-${text.indexOf("{{command}}")}`,
    ]);
    const { container } = render(<p>{pieces}</p>);
    expect(container.textContent).toBe("The saved model qwen2.5vl is called through qwen2.5vl:7b — no need for ollama cp.");
    expect(Array.from(container.querySelectorAll("code"), (c) => c.textContent)).toEqual(["qwen2.5vl", "qwen2.5vl:7b", "ollama cp"]);
  });

  it("gives a repeated placeholder two distinct nodes", () => {
    const pieces = interpolateNodes("{{p}} and {{p}}", { p: <b>X</b> });
    const keys = pieces.flatMap((p) => (isValidElement(p) ? [p.key] : []));
    expect(keys).toEqual(["p-0", "p-10"]);
    const { container } = render(<p>{pieces}</p>);
    expect(container.querySelectorAll("b")).toHaveLength(2);
  });

  it("keeps a placeholder without a value as its own text, blanks included", () => {
    expect(interpolateNodes("a {{ x }} b {{9y}}", {})).toEqual(["a ", "{{ x }}", " b {{9y}}"]);
  });

  it("renders a value holding a placeholder unchanged", () => {
    const { container } = render(<p>{interpolateNodes("[{{v}}]", { v: "{{count}}", count: "1" })}</p>);
    expect(container.textContent).toBe("[{{count}}]");
  });
});
