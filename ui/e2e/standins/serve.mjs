#!/usr/bin/env node
// Runs one stand-in server outside a test runner, for scripts and the window suites:
//   node e2e/standins/serve.mjs <name> [--port N] [--set FIELD=JSON]... [--control]
// (name: a module of this folder, e.g. errorService) prints "listening on http://127.0.0.1:PORT"
// once it accepts requests and stops on SIGTERM or SIGINT. Each --set gives one of the stand-in's
// own fields (such as modelServers' answerText) a value before the first request. The stand-ins are TypeScript; Vite's module runner loads them, so Node needs nothing more.
// With --control, each line on standard input changes or asks the running stand-in and is
// answered with one line: "set FIELD=JSON" and "fail TARGET=JSON" (a list of faults, for a
// stand-in with fail()) answer "ok"; "get FIELD" answers the field as JSON; "log" answers the
// requests so far as JSON, each as its route, method and path (never a body or a header).
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

function fail(message) {
  console.error(`serve: ${message}`);
  console.error("usage: node e2e/standins/serve.mjs <stand-in> [--port N] [--set FIELD=JSON]... [--control]");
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
let control = false;
for (let i = 0; i < rest.length; i += 2) {
  const [flag, value] = [rest[i], rest[i + 1]];
  if (flag === "--control") {
    control = true;
    i -= 1;
  } else if (flag === "--port" && value !== undefined && /^\d+$/.test(value)) port = Number(value);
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
if (control) createInterface({ input: process.stdin }).on("line", (line) => console.log(controlAnswer(line.trim())));

function controlAnswer(line) {
  const [verb, ...words] = line.split(" ");
  const argument = words.join(" ");
  const at = argument.indexOf("=");
  try {
    if (verb === "log" && Array.isArray(standin.log))
      return JSON.stringify(standin.log.map(({ route, method, path }) => ({ route, method, path })));
    if (verb === "get" && argument in standin && typeof standin[argument] !== "function") return JSON.stringify(standin[argument]);
    const field = argument.slice(0, at);
    if (verb === "set" && at > 0 && field in standin && typeof standin[field] !== "function") {
      standin[field] = JSON.parse(argument.slice(at + 1));
      return "ok";
    }
    if (verb === "fail" && at > 0 && typeof standin.fail === "function") {
      standin.fail(argument.slice(0, at), ...JSON.parse(argument.slice(at + 1)));
      return "ok";
    }
  } catch (error) {
    return `error: ${error.message}`;
  }
  return `error: cannot ${line}`;
}
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.once(signal, () => {
    void standin.stop().then(() => process.exit(0));
  });
}
