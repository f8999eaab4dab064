#!/usr/bin/env node
// Runs one stand-in server outside a test runner, for scripts and the window suites:
//   node e2e/standins/serve.mjs <name> [--port N] [--set FIELD=JSON]...
// (name: a module of this folder, e.g. errorService) prints "listening on http://127.0.0.1:PORT"
// once it accepts requests and stops on SIGTERM or SIGINT. Each --set gives one of the stand-in's
// own fields (such as modelServers' answerText) a value before the first request. The stand-ins are TypeScript; Vite's module runner loads them, so Node needs nothing more.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

function fail(message) {
  console.error(`serve: ${message}`);
  console.error("usage: node e2e/standins/serve.mjs <stand-in> [--port N] [--set FIELD=JSON]...");
  process.exit(2);
}

const [name, ...rest] = process.argv.slice(2);
if (!name || !/^[A-Za-z][A-Za-z0-9]*$/.test(name)) fail("name a stand-in");
const file = fileURLToPath(new URL(`./${name}.ts`, import.meta.url));
if (!existsSync(file)) fail(`no stand-in named ${name}`);
function readSetting(text) {
  const field = text.slice(0, text.indexOf("="));
  try {
    return [field, JSON.parse(text.slice(field.length + 1))];
  } catch {
    fail(`--set ${field}: the value is not JSON`);
  }
}

let port = 0;
const settings = [];
for (let i = 0; i < rest.length; i += 2) {
  const [flag, value] = [rest[i], rest[i + 1]];
  if (flag === "--port" && value !== undefined && /^\d+$/.test(value)) port = Number(value);
  else if (flag === "--set" && value !== undefined && /^[A-Za-z]\w*=/.test(value)) settings.push(readSetting(value));
  else fail(`unexpected arguments: ${rest.slice(i).join(" ")}`);
}

const { module } = await runnerImport(file, { logLevel: "error" });
const standin = await module.start({ port });
for (const [field, value] of settings) {
  if (!(field in standin) || typeof standin[field] === "function") {
    await standin.stop();
    fail(`${name} has no field ${field}`);
  }
  standin[field] = value;
}
console.log(`listening on ${standin.url}`);
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.once(signal, () => {
    void standin.stop().then(() => process.exit(0));
  });
}
