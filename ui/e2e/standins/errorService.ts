// A stand-in for the error-monitoring service on 127.0.0.1: it records every event posted to
// it and answers with the status the test scripts. The page's requests to the real endpoint
// are routed here with Playwright's request routing.
import { createServer, type IncomingHttpHeaders } from "node:http";
import type { AddressInfo } from "node:net";
import type { Page } from "playwright-core";
import { ERROR_REPORT_ENDPOINT } from "../../src/shell/errors/errorReporting";

export interface ReceivedEvent {
  path: string;
  headers: IncomingHttpHeaders;
  body: Record<string, unknown>;
}

export interface ErrorServiceStandin {
  url: string;
  received: ReceivedEvent[];
  /** Statuses for the next posts, in order; 202 once they are used up. */
  answerWith(...statuses: number[]): void;
  stop(): Promise<void>;
}

export async function startErrorService(): Promise<ErrorServiceStandin> {
  const received: ReceivedEvent[] = [];
  const statuses: number[] = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk: Buffer) => (body += chunk.toString()));
    request.on("end", () => {
      received.push({ path: request.url ?? "", headers: request.headers, body: JSON.parse(body || "{}") as Record<string, unknown> });
      response.writeHead(statuses.shift() ?? 202, { "content-type": "application/json" });
      response.end("{}");
    });
  });
  await new Promise<void>((listening) => server.listen(0, "127.0.0.1", listening));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    received,
    answerWith: (...next) => statuses.push(...next),
    stop: () => new Promise((closed) => server.close(() => closed())),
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
