#!/usr/bin/env node
// Runs one stand-in server outside a test runner, for scripts and the window suites:
//   node e2e/standins/serve.mjs <name> [--port N]      (name: a module of this folder, e.g. errorService)
// prints "listening on http://127.0.0.1:PORT" once it accepts requests and stops on SIGTERM or
// SIGINT. The stand-ins are TypeScript; Vite's module runner loads them, so Node needs nothing more.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

function fail(message) {
  console.error(`serve: ${message}`);
  console.error("usage: node e2e/standins/serve.mjs <stand-in> [--port N]");
  process.exit(2);
}

const [name, ...rest] = process.argv.slice(2);
if (!name || !/^[A-Za-z][A-Za-z0-9]*$/.test(name)) fail("name a stand-in");
const file = fileURLToPath(new URL(`./${name}.ts`, import.meta.url));
if (!existsSync(file)) fail(`no stand-in named ${name}`);
let port = 0;
if (rest.length > 0) {
  if (rest.length !== 2 || rest[0] !== "--port" || !/^\d+$/.test(rest[1])) fail(`unexpected arguments: ${rest.join(" ")}`);
  port = Number(rest[1]);
}

const { module } = await runnerImport(file, { logLevel: "error" });
const standin = await module.start({ port });
console.log(`listening on ${standin.url}`);
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.once(signal, () => {
    void standin.stop().then(() => process.exit(0));
  });
}
