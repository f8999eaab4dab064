// Adds up, gzip -9, every script the first screen fetches (see page-scripts.mjs). Fails when the
// sum passes the budget.
import { firstScreenScripts } from "./page-scripts.mjs";

const BUDGET = 300 * 1024;

const [graphPath = "build/page-chunks.json", dist = "ui/dist"] =
  process.argv.slice(2);
const fail = (message) => {
  console.error(`page: ${message}`);
  process.exit(1);
};

let page;
try {
  page = firstScreenScripts(graphPath, dist);
} catch (error) {
  fail(error.message);
}
for (const { file, size } of page.files)
  console.log(`page:   ${String(size).padStart(7)}  ${file}`);
console.log(
  `page:   ${String(page.largestTable.size).padStart(7)}  ${page.largestTable.file} (the largest other language)`,
);
console.log(
  `page: the first screen's scripts are ${page.total} bytes gzip (budget ${BUDGET})`,
);
if (page.total > BUDGET)
  fail(`over the budget by ${page.total - BUDGET} bytes`);
