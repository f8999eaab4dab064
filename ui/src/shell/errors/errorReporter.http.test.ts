// @vitest-environment node
// The reporter against a real HTTP server on 127.0.0.1: what arrives on the wire.
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { createErrorReporter } from "./errorReporter";
import { TEST_PROJECT_KEY, testEnvironment } from "./errorReporterTestSupport";

interface Received {
  method: string | undefined;
  url: string | undefined;
  headers: IncomingHttpHeaders;
  body: string;
}

let server: Server;
let base: string;
let received: Received[];
let answerStatus: number;
let arrivals: Array<() => void>;

beforeEach(async () => {
  received = [];
  answerStatus = 202;
  arrivals = [];
  server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      received.push({ method: request.method, url: request.url, headers: request.headers, body: Buffer.concat(chunks).toString("utf8") });
      response.writeHead(answerStatus, { "content-type": "application/json" }).end("{}");
      arrivals.shift()?.();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterEach(async () => {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

const nextArrival = () => new Promise<void>((resolve) => arrivals.push(resolve));

function reporterFor(endpoint: string) {
  return createErrorReporter({ endpoint, projectKey: TEST_PROJECT_KEY }, testEnvironment({ fetch: (url, init) => fetch(url, init) }));
}

describe("reports on the wire", () => {
  it("an automatic event is one JSON POST with the project key, its keys in order", async () => {
    const reporter = reporterFor(`${base}/api/v1/events`);
    reporter.setEnabled(true);
    reporter.setContext({ platform: "Linux", osVersion: "Debian 12", arch: "x86_64", appVersion: "0.1.0", webviewVersion: "2.44.2", totalRamGb: 8 });
    const arrived = nextArrival();
    reporter.captureException(new Error("database error: locked"), { source: "ipc", backendErrorKind: "database error", apiKey: "sk-abcdefghijklmnop" });
    await arrived;

    expect(received).toHaveLength(1);
    const [post] = received;
    expect(post.method).toBe("POST");
    expect(post.url).toBe("/api/v1/events");
    expect(post.headers["x-project-key"]).toBe(TEST_PROJECT_KEY);
    expect(post.headers["content-type"]).toBe("application/json");
    expect(post.body).not.toContain("sk-abcdefghijklmnop");
    const body = JSON.parse(post.body);
    expect(Object.keys(body)).toEqual(["message", "stack", "level", "platform", "app_version", "user_anonymous_id", "device_info", "metadata"]);
    expect(Object.keys(body.metadata)).toEqual([
      "osVersion",
      "arch",
      "webviewVersion",
      "totalRamGb",
      "userAgent",
      "environment",
      "occurredAt",
      "isOnline",
      "sessionDurationSec",
      "locale",
      "errorName",
      "source",
      "backendErrorKind",
      "apiKey",
    ]);
    expect(body.metadata.apiKey).toBe("[REDACTED]");
  });

  it("the manual report answers whether the service accepted it", async () => {
    const reporter = reporterFor(`${base}/api/v1/events`);
    reporter.setEnabled(false);
    expect(await reporter.sendUserReport("Export hung")).toBe(true);
    const body = JSON.parse(received[0].body);
    expect(Object.keys(body)).toEqual(["message", "level", "user_anonymous_id", "device_info", "metadata"]);
    expect(body.metadata).toMatchObject({ source: "manual-report", userReport: "Export hung" });

    answerStatus = 500;
    expect(await reporter.sendUserReport("Export hung")).toBe(false);
    expect(received).toHaveLength(2);
  });

  it("the manual report answers false when the service cannot be reached", async () => {
    // A port that was just free: nothing listens there any more.
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const { port } = closed.address() as AddressInfo;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    expect(await reporterFor(`http://127.0.0.1:${port}/api/v1/events`).sendUserReport("x")).toBe(false);
  });
});
