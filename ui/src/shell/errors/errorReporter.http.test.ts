// @vitest-environment node
// The reporter against the error service's stand-in on 127.0.0.1: what arrives on the wire.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { start, type ErrorServiceStandin } from "../../../e2e/standins/errorService";
import { createErrorReporter } from "./errorReporter";
import { TEST_PROJECT_KEY, testEnvironment } from "./testing/reporterEnvironment";

let service: ErrorServiceStandin;

beforeEach(async () => {
  service = await start();
});

afterEach(() => service.stop());

function reporterFor(endpoint: string) {
  return createErrorReporter({ endpoint, projectKey: TEST_PROJECT_KEY }, testEnvironment({ fetch: (url, init) => fetch(url, init) }));
}

describe("reports on the wire", () => {
  it("an automatic event is one JSON POST with the project key, its keys in order", async () => {
    const reporter = reporterFor(`${service.url}/api/v1/events`);
    reporter.setEnabled(true);
    reporter.setContext({
      platform: "Linux",
      osVersion: "Debian 12",
      arch: "x86_64",
      appVersion: "0.1.0",
      webviewVersion: "2.44.2",
      totalRamGb: 8,
    });
    const arrived = service.nextRequest();
    reporter.captureException(new Error("database error: locked"), {
      source: "ipc",
      backendErrorKind: "database error",
      apiKey: "sk-abcdefghijklmnop",
    });
    await arrived;

    expect(service.log).toHaveLength(1);
    const [post] = service.log;
    expect(post.method).toBe("POST");
    expect(post.path).toBe("/api/v1/events");
    expect(post.headers["x-project-key"]).toBe(TEST_PROJECT_KEY);
    expect(post.headers["content-type"]).toBe("application/json");
    expect(post.text).not.toContain("sk-abcdefghijklmnop");
    const body = JSON.parse(post.text);
    expect(Object.keys(body)).toEqual([
      "message",
      "stack",
      "level",
      "platform",
      "app_version",
      "user_anonymous_id",
      "device_info",
      "metadata",
    ]);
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
    const reporter = reporterFor(`${service.url}/api/v1/events`);
    reporter.setEnabled(false);
    expect(await reporter.sendUserReport("Export hung")).toBe(true);
    const body = JSON.parse(service.log[0].text);
    expect(Object.keys(body)).toEqual(["message", "level", "user_anonymous_id", "device_info", "metadata"]);
    expect(body.metadata).toMatchObject({ source: "manual-report", userReport: "Export hung" });

    service.answerWith(500);
    expect(await reporter.sendUserReport("Export hung")).toBe(false);
    expect(service.log).toHaveLength(2);
  });

  it("the manual report answers false when the service cannot be reached", async () => {
    // A stand-in that has stopped: nothing listens on its port any more.
    const gone = await start();
    await gone.stop();
    expect(await reporterFor(`${gone.url}/api/v1/events`).sendUserReport("x")).toBe(false);
  });
});
