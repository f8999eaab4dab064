// A stand-in for the error-monitoring service on 127.0.0.1: it records every request sent to it
// and answers with the statuses the test scripts (202 otherwise). A browser test routes the
// page's requests to the real endpoint here with Playwright's request routing.
import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";
import type { Page } from "playwright-core";
import { ERROR_REPORT_ENDPOINT } from "../../src/endpoints";

export interface ReceivedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  /** The body as sent. */
  text: string;
  /** The body read as JSON; an empty object when it is not JSON. */
  body: Record<string, unknown>;
}

export interface ErrorServiceStandin {
  /** http://127.0.0.1:PORT */
  url: string;
  /** The requests received, in order. */
  log: ReceivedRequest[];
  /** Statuses for the next requests, in order; 202 once they are used up. */
  answerWith(...statuses: number[]): void;
  /** Resolves once the next request has been logged and answered. */
  nextRequest(): Promise<ReceivedRequest>;
  stop(): Promise<void>;
}

function readJson(text: string): Record<string, unknown> {
  try {
    return JSON.parse(text || "{}") as Record<string, unknown>;
  } catch {
    return {};
  }
}

export async function start(options: { port?: number } = {}): Promise<ErrorServiceStandin> {
  const log: ReceivedRequest[] = [];
  const statuses: number[] = [];
  const waiting: Array<(request: ReceivedRequest) => void> = [];
  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      const received = { method: request.method ?? "", path: request.url ?? "", headers: request.headers, text, body: readJson(text) };
      log.push(received);
      response.writeHead(statuses.shift() ?? 202, { "content-type": "application/json" }).end("{}");
      waiting.shift()?.(received);
    });
  });
  await new Promise<void>((listening) => server.listen(options.port ?? 0, "127.0.0.1", listening));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    log,
    answerWith: (...next) => statuses.push(...next),
    nextRequest: () => new Promise((arrived) => waiting.push(arrived)),
    stop: () => {
      // Kept-alive connections would hold the close open.
      server.closeAllConnections();
      return new Promise((closed) => server.close(() => closed()));
    },
  };
}

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "content-type, x-project-key",
  "access-control-allow-methods": "POST",
};

/** Sends the page's reports to the stand-in instead of the service. */
export async function routeErrorService(page: Page, standin: ErrorServiceStandin): Promise<void> {
  const endpoint = new URL(ERROR_REPORT_ENDPOINT);
  await page.route(`${endpoint.origin}/**`, async (route) => {
    const request = route.request();
    if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
    const response = await route.fetch({ url: `${standin.url}${endpoint.pathname}` });
    return route.fulfill({ response, headers: { ...response.headers(), ...CORS } });
  });
}
