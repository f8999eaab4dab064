import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ERROR_REPORT_ENDPOINT } from "../../endpoints";
import { unwrapCommandResult } from "../../ipc/client";
import { devserverFetch, type Answer } from "../../ipc/testing/pageBridges";
import { createHttpTransport, setTransport } from "../../ipc/transport";
import { AppErrorBoundary } from "./AppErrorBoundary";
import { ERROR_REPORT_PROJECT_KEY, getErrorReporter } from "./errorReporting";
import { ERROR_REPORTING_SETTING, useErrorReportingConsent, useSetErrorReportingConsent } from "./errorReportingConsent";
import { captureException } from "./reportException";

afterEach(() => {
  setTransport(null);
  getErrorReporter().setEnabled(false);
});

function Thrower(): never {
  throw new Error("render failed");
}

describe("the page's reporter", () => {
  it("is built on first use with the service's address and key, and receives the shell's and the client's reports", () => {
    expect(ERROR_REPORT_ENDPOINT).toMatch(/^https:\/\/[^/]+\/api\/v1\/events$/);
    expect(ERROR_REPORT_PROJECT_KEY).toMatch(/^[a-z]{2}_[0-9a-f]{32}$/);

    vi.spyOn(console, "error").mockImplementation(() => {});
    const reporter = getErrorReporter();
    expect(getErrorReporter()).toBe(reporter);
    reporter.init();

    render(
      <AppErrorBoundary scope="settings">
        <Thrower />
      </AppErrorBoundary>,
    );
    expect(() => unwrapCommandResult({ status: "error", error: "io error: disk full" })).toThrow("io error: disk full");
    captureException("from an area", { source: "sync" });
    expect(reporter.getState()).toMatchObject({ consent: "unknown", listening: true, pending: 3 });

    // Vitest runs a development build, which logs instead of sending.
    const log = vi.spyOn(console, "warn").mockImplementation(() => {});
    reporter.setEnabled(true);
    expect(log.mock.calls.map(([, metadata]) => (metadata as Record<string, unknown>).source)).toEqual(["error-boundary", "ipc", "sync"]);
  });
});

function consentBackEnd(initial: string | null, failWrites = false) {
  const stored = { value: initial };
  const answer: Answer = (command, args) => {
    if (command === "get_app_setting" && args.key === ERROR_REPORTING_SETTING) return stored.value;
    if (command === "set_app_setting" && args.key === ERROR_REPORTING_SETTING) {
      if (failWrites) throw "database error: read-only";
      stored.value = String(args.value);
      return null;
    }
    throw `unexpected ${command}`;
  };
  const server = devserverFetch(answer);
  setTransport(createHttpTransport({ fetch: server.fetch }));
  return { stored, server };
}

function withQueries() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  return ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

describe("consent", () => {
  it.each<[string | null, boolean]>([
    ["true", true],
    ["false", false],
    ["TRUE", false],
    [null, false],
  ])("the setting %j reads as %s", async (stored, expected) => {
    consentBackEnd(stored);
    const { result } = renderHook(() => useErrorReportingConsent(), { wrapper: withQueries() });
    await waitFor(() => expect(result.current.isSuccess).toBe(true));
    expect(result.current.data).toBe(expected);
  });

  it("a stored answer switches the reporter and reloads the setting", async () => {
    const { stored } = consentBackEnd(null);
    const { result } = renderHook(() => ({ consent: useErrorReportingConsent(), set: useSetErrorReportingConsent() }), {
      wrapper: withQueries(),
    });
    await waitFor(() => expect(result.current.consent.data).toBe(false));

    await act(() => result.current.set.mutateAsync(true));
    expect(stored.value).toBe("true");
    expect(getErrorReporter().getState().consent).toBe("granted");
    await waitFor(() => expect(result.current.consent.data).toBe(true));

    await act(() => result.current.set.mutateAsync(false));
    expect(stored.value).toBe("false");
    expect(getErrorReporter().getState()).toMatchObject({ consent: "denied", listening: false });
  });

  it("a failed write changes neither the setting nor the reporter", async () => {
    // The failed write is itself reported; a development build only logs it.
    vi.spyOn(console, "warn").mockImplementation(() => {});
    getErrorReporter().setEnabled(true);
    const { stored } = consentBackEnd("true", true);
    const { result } = renderHook(() => useSetErrorReportingConsent(), { wrapper: withQueries() });
    await act(() => expect(result.current.mutateAsync(false)).rejects.toThrow("database error: read-only"));
    expect(stored.value).toBe("true");
    expect(getErrorReporter().getState().consent).toBe("granted");
  });
});
