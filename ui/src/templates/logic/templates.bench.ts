// What the template list and the exports cost in the page's own code, beside a reference in the
// same run: reading the same lists' JSON text, which the page does for every answer anyway.
//   cd ui && npx vitest bench --run src/templates
import { bench, describe } from "vitest";
import { templateLibrary } from "../../../../bench/template_library.mjs";
import type { TagInsightsExportRow } from "../../ipc";
import { categoryLabel } from "../../library/categories";
import { buildTagInsightsCsv, buildTemplatesExport, templatesExportText } from "./exportDocuments";
import { buildFolderTree, filterAndSortTemplates, flattenVisibleTree, searchFolders, treeTemplates } from "./folderTree";

const library = templateLibrary({ folders: 1000, templates: 10000, tags: 30 });
const listsText = JSON.stringify(library);
const everyFolder = new Set(library.folders.map((folder) => folder.id));
const tree = buildFolderTree(library.folders, library.templates, "latest");

describe("1,000 folders and 10,000 templates of 30 tags (goal: tree and rows under 30 ms, a search under 50 ms)", () => {
  bench("buildFolderTree + flattenVisibleTree, every folder expanded", () => {
    flattenVisibleTree(buildFolderTree(library.folders, library.templates, "latest"), everyFolder);
  });
  bench("a search: folders and templates for one query", () => {
    searchFolders("gold", tree);
    filterAndSortTemplates(treeTemplates(tree), "gold", "latest");
  });
  bench("reference: JSON.parse of the two lists' text", () => {
    JSON.parse(listsText);
  });
});

const exported = library.templates.slice(0, 5000);
describe("templates export of 5,000 templates (goal: under 300 ms)", () => {
  bench("buildTemplatesExport + the document's text", () => {
    templatesExportText(buildTemplatesExport(exported, library.folders, [], new Date()));
  });
  bench("reference: JSON.stringify of the templates, indented", () => {
    JSON.stringify(exported, null, 2);
  });
});

const rows: TagInsightsExportRow[] = Array.from({ length: 32000 }, (_, index) => ({
  tagKey: `tag ${index}`,
  tagEn: index % 50 === 0 ? `=tag, "${index}"` : `tag ${index}`,
  category: index % 7 === 0 ? "" : "LIGHTING_COLOR",
  count: 32000 - index,
  firstSeen: "2025-01-01 00:00:00",
  lastSeen: "2025-06-01 00:00:00",
  personaNames: index % 3 === 0 ? ["Ann", "Bo"] : [],
}));
describe("tag-insights CSV of 32k rows (goal: under 100 ms)", () => {
  bench("buildTagInsightsCsv", () => {
    buildTagInsightsCsv(rows, categoryLabel);
  });
  bench("reference: the same cells joined without guarding", () => {
    rows
      .map((row) => [row.tagEn, row.category, row.count, row.personaNames.join("; "), row.firstSeen, row.lastSeen].join(","))
      .join("\r\n");
  });
});
