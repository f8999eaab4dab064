import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import type { Persona, PromptTemplate, TagInsightsExportRow, TemplateFolder } from "../../ipc";
import { categoryLabel } from "../../library/categories";
import {
  buildTagInsightsCsv,
  buildTemplatesExport,
  csvCell,
  exportFileName,
  exportTimestamp,
  templatesExportCall,
  templatesExportText,
  type TemplatesExportDocument,
} from "./exportDocuments";
import fixture from "./testdata/templatesExportFixture.json";

const testdata = (name: string) => readFileSync(join(import.meta.dirname, "testdata", name));
const NOW = new Date("2025-03-05T06:07:08.009Z");
const rows = fixture as unknown as { personas: Persona[]; folders: TemplateFolder[]; templates: PromptTemplate[] };
const build = (templates = rows.templates) => buildTemplatesExport(templates, rows.folders, rows.personas, NOW);

describe("the templates document", () => {
  it("is written byte for byte as the golden file", () => {
    expect(Buffer.from(templatesExportText(build()), "utf8").equals(testdata("templatesExport.golden.json"))).toBe(true);
  });

  it("reaches the save call as the golden file's bytes, with its suggested name", () => {
    const call = templatesExportCall(rows.templates, rows.folders, rows.personas, null, NOW)!;
    const args = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(call.argsJson)) as Record<string, string>;
    expect(Object.keys(args)).toEqual(["kind", "suggestedName", "contents"]);
    expect([args.kind, args.suggestedName]).toEqual(["json", exportFileName("templates", "json", NOW)]);
    expect(call.name).toBe(args.suggestedName);
    expect(Buffer.from(args.contents!, "utf8").equals(testdata("templatesExport.golden.json"))).toBe(true);
  });

  it.each<[string, string | null, (templates: PromptTemplate[]) => PromptTemplate[], number | null]>([
    ["one template by id", "__first__", (templates) => templates, 1],
    ["an id no longer listed", "gone", (templates) => templates, null],
    ["an empty library", null, () => [], null],
    ["text cut inside a character pair, as the page's own text", null, (templates) => [{ ...templates[0]!, title: "cut \uD83D here" }], 1],
  ])("builds the save call's text as the page writes it: %s", (_, id, pick, count) => {
    const templates = pick(rows.templates);
    const templateId = id === "__first__" ? templates[0]!.id : id;
    const call = templatesExportCall(templates, rows.folders, rows.personas, templateId, NOW);
    if (count === null) return expect(call).toBeNull();
    const contents = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(call!.argsJson)).contents as string;
    const chosen = templateId ? templates.filter((template) => template.id === templateId) : templates;
    expect(contents).toBe(templatesExportText(buildTemplatesExport(chosen, rows.folders, rows.personas, NOW)));
    expect(JSON.parse(contents).templates).toHaveLength(count);
  });

  it("follows live folders only, each chain ending at a deleted parent or a loop", () => {
    const document: TemplatesExportDocument = build();
    expect(document.folders.map((folder) => [folder.name, folder.parentId])).toEqual([
      ["Portraits", null],
      ["Studio", "a0000000-0000-4000-8000-000000000001"],
      ["Cinématic ✨", null],
    ]);
    expect(document.templates.map((entry) => [entry.folderId !== null, entry.folderPath, entry.personaName])).toEqual([
      [true, ["Portraits", "Studio"], "Ann"],
      [true, ["Cinématic ✨"], null],
      [false, [], null],
      [false, [], null],
    ]);
    const looped = buildTemplatesExport(
      [{ ...rows.templates[3], folderId: "x" }],
      [
        { ...rows.folders[0], id: "x", parentId: "y", name: "X" },
        { ...rows.folders[0], id: "y", parentId: "x", name: "Y" },
      ],
      [],
      NOW,
    );
    expect(looped.templates[0].folderPath).toEqual(["Y", "X"]);
    expect(looped.folders).toEqual([
      { id: "y", name: "Y", parentId: "x" },
      { id: "x", name: "X", parentId: "y" },
    ]);
  });

  it("exports one template with only the folders on its own chain", () => {
    const document = build([rows.templates[1]]);
    expect(document.folders.map((folder) => folder.name)).toEqual(["Cinématic ✨"]);
    expect(build([]).templates).toEqual([]);
  });

  it.each([
    ["2025-03-03 09:05:07", "2025-03-03T09:05:07Z"],
    ["2025-03-03T09:05:07", "2025-03-03T09:05:07Z"],
    ["2025-03-03 09:05:07.5", "2025-03-03 09:05:07.5"],
    [" 2025-03-03 09:05:07", " 2025-03-03 09:05:07"],
    ["2025-3-3 09:05:07", "2025-3-3 09:05:07"],
  ])("rewrites the timestamp %j as %j", (stored, written) => {
    expect(exportTimestamp(stored)).toBe(written);
  });

  it("suggests names with the local date", () => {
    expect(exportFileName("templates", "json", new Date(2025, 2, 3, 23, 59))).toBe("quillnook-templates-20250303.json");
    expect(exportFileName("tag-insights", "csv", new Date(987, 11, 31))).toBe("quillnook-tag-insights-09871231.csv");
  });
});

describe("the tag-insights CSV", () => {
  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["-5", "'-5"],
    ["+1,2", `"'+1,2"`],
    ["@user", "'@user"],
    ["\tx", "'\tx"],
    ["\rx", `"'\rx"`],
    ["a, b", `"a, b"`],
    ['say "hi"', `"say ""hi"""`],
    ["two\nlines", `"two\nlines"`],
    ["plain 5", "plain 5"],
    ["", ""],
  ])("writes the cell %j as %j", (text, cell) => {
    expect(csvCell(text)).toBe(cell);
  });

  const insightRows: TagInsightsExportRow[] = [
    {
      tagKey: "=cmd",
      tagEn: "=cmd",
      category: "SUBJECT",
      count: 12,
      firstSeen: "2025-01-02 03:04:05",
      lastSeen: "2025-02-03 04:05:06",
      personaNames: ["Ann", "Bo"],
    },
    {
      tagKey: "a, b",
      tagEn: 'a, "b"',
      category: "",
      count: 1,
      firstSeen: "2025-01-01 00:00:00",
      lastSeen: "2025-01-01 00:00:00",
      personaNames: [],
    },
    {
      tagKey: "x",
      tagEn: "x",
      category: "EXPRESSION",
      count: 1,
      firstSeen: "2025-01-01 00:00:00",
      lastSeen: "2025-01-01 00:00:00",
      personaNames: [],
    },
  ];

  it("is written byte for byte as the golden file: BOM, CRLF after every line, labels by exact key", () => {
    const bytes = Buffer.from(buildTagInsightsCsv(insightRows, categoryLabel), "utf8");
    expect(bytes.equals(testdata("tagInsights.golden.csv"))).toBe(true);
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
  });

  it("has three CRLFs for two tags", () => {
    const text = buildTagInsightsCsv(insightRows.slice(0, 2), categoryLabel);
    expect(text.split("\r\n")).toHaveLength(4);
    expect(text.replace(/\r\n/g, "").includes("\n")).toBe(false);
  });
});
