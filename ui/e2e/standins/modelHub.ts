// A stand-in for the public model hub on 127.0.0.1: it serves the embedding model fixture
// (tests/fixtures/embedding_model) under the production model id, as the hub lays files out
// (/<owner>/<model>/resolve/<revision>/<file>), with CORS for the page's worker, and logs every
// request. A test points the page's hub address here; `node e2e/standins/serve.mjs modelHub`
// runs it for the window suites.
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join, normalize, resolve } from "node:path";

const FIXTURE_ROOT = resolve(import.meta.dirname, "../../../tests/fixtures/embedding_model");

export interface ModelHubStandin {
  /** http://127.0.0.1:PORT */
  url: string;
  /** The paths asked for, in order, with the status answered. */
  log: { path: string; status: number }[];
  /** Answers every file request with this status while set (a hub that is down). */
  failWith: number | null;
  stop(): Promise<void>;
}

/** `root`: another folder laid out as <owner>/<model>/… to serve (the benchmarks' real-shape model). */
export async function start(options: { port?: number; root?: string } = {}): Promise<ModelHubStandin> {
  const root = options.root ? resolve(options.root) : FIXTURE_ROOT;
  const standin: ModelHubStandin = { url: "", log: [], failWith: null, stop: async () => {} };
  const server = createServer((request, response) => {
    const path = decodeURIComponent((request.url ?? "/").split("?")[0]);
    const headers = { "access-control-allow-origin": "*", "access-control-allow-headers": "*" };
    const answer = (status: number, body: Buffer | string, type = "text/plain") => {
      standin.log.push({ path, status });
      response.writeHead(status, { ...headers, "content-type": type }).end(body);
    };
    if (request.method === "OPTIONS") return void response.writeHead(204, headers).end();
    const match = /^\/([^/]+\/[^/]+)\/resolve\/[^/]+\/(.+)$/.exec(path);
    if (standin.failWith !== null) return answer(standin.failWith, "unavailable");
    if (!match) return answer(404, "not found");
    const file = normalize(join(root, match[1], match[2]));
    if (!file.startsWith(root + "/")) return answer(404, "not found");
    readFile(file).then(
      (bytes) => answer(200, bytes, file.endsWith(".json") ? "application/json" : "application/octet-stream"),
      () => answer(404, "Entry not found"),
    );
  });
  await new Promise<void>((listening) => server.listen(options.port ?? 0, "127.0.0.1", listening));
  standin.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  standin.stop = () =>
    new Promise<void>((stopped) => {
      server.closeAllConnections();
      server.close(() => stopped());
    });
  return standin;
}
