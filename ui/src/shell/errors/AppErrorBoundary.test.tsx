import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { I18nProvider } from "../../i18n";
import { UI_TEXTS } from "../../i18n/allTexts";
import { forgetUiTexts, registerUiTexts } from "../../i18n/uiTexts";
import { AppErrorBoundary } from "./AppErrorBoundary";
import { setCaptureException, type ReportLevel } from "./reportException";

interface Report {
  error: unknown;
  metadata: Record<string, unknown>;
  level: ReportLevel;
}

let reports: Report[];

beforeEach(() => {
  reports = [];
  setCaptureException((error, metadata, level) => reports.push({ error, metadata, level }));
  // React logs every caught render failure; the tests look at what the user sees instead.
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => setCaptureException(null));

function Thrower({ value }: { value: unknown }): never {
  throw value;
}

const cyclic: Record<string, unknown> = {};
cyclic.self = cyclic;

describe("AppErrorBoundary inside a view", () => {
  it.each([
    [
      "hides an infrastructure failure",
      new Error("database error: disk I/O error"),
      "An unexpected error occurred while showing this view.",
    ],
    [
      "hides every infrastructure prefix, not just the first",
      new Error("background task error: join failed"),
      "An unexpected error occurred while showing this view.",
    ],
    ["shows a not-found failure unchanged", new Error("not found: persona 7"), "not found: persona 7"],
    ["shows an invalid-input failure unchanged", new Error("invalid input: name is empty"), "invalid input: name is empty"],
    ["uses the fallback sentence for an empty message", new Error(""), "An unexpected error occurred while showing this view."],
    ["shows a thrown text", "plain text failure", "plain text failure"],
    ["shows a thrown object as JSON", { code: 7, reason: "odd" }, '{"code":7,"reason":"odd"}'],
    ["shows an object that cannot be serialised in its plain form", cyclic, "[object Object]"],
    ["shows a thrown undefined as its name", undefined, "undefined"],
  ])("%s", (_name, thrown, shown) => {
    render(
      <AppErrorBoundary scope="all-vault">
        <Thrower value={thrown} />
      </AppErrorBoundary>,
    );
    const alert = screen.getByRole("alert");
    expect(screen.getByRole("heading", { level: 2, name: "This view couldn't be displayed" })).toBeTruthy();
    expect(alert.querySelector("p")?.textContent).toBe(shown);
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });

  it("reports once with level error and the raw message, stack and component stack", () => {
    const failure = new Error("database error: locked");
    render(
      <AppErrorBoundary scope="settings">
        <Thrower value={failure} />
      </AppErrorBoundary>,
    );
    expect(reports).toHaveLength(1);
    const [report] = reports;
    expect(report.error).toBe(failure);
    expect(report.level).toBe("error");
    expect(report.metadata).toMatchObject({
      source: "error-boundary",
      boundary: "settings",
      errorMessage: "database error: locked",
      errorStack: failure.stack,
    });
    expect(report.metadata.componentStack).toContain("Thrower");
  });

  it.each([
    ["a text", "just text", "just text", ""],
    ["an object without a message", { code: 1 }, "[object Object]", ""],
    ["an object with a message", { message: "from a worker" }, "from a worker", ""],
  ])("reports %s with its message or plain form and an empty stack", (_name, thrown, message, stack) => {
    render(
      <AppErrorBoundary scope="tag-insights">
        <Thrower value={thrown} />
      </AppErrorBoundary>,
    );
    expect(reports[0].metadata.errorMessage).toBe(message);
    expect(reports[0].metadata.errorStack).toBe(stack);
  });

  it("renders the children again on Try again and reports again when they fail again", async () => {
    const user = userEvent.setup();
    let failing = true;
    function Flaky() {
      if (failing) throw new Error("not found: image 3");
      return <p>Vault content</p>;
    }
    render(
      <AppErrorBoundary scope="all-vault">
        <Flaky />
      </AppErrorBoundary>,
    );
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("not found: image 3")).toBeTruthy();
    expect(reports).toHaveLength(2);

    failing = false;
    await user.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("Vault content")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("AppErrorBoundary around the application", () => {
  it.each([
    ["without a scope", undefined],
    ["with the scope app", "app"],
  ])("shows the full-window fallback and reports fatal %s", (_name, scope) => {
    render(
      <AppErrorBoundary scope={scope}>
        <Thrower value={new Error("io error: permission denied")} />
      </AppErrorBoundary>,
    );
    expect(screen.getByRole("heading", { level: 2, name: "Something went wrong" })).toBeTruthy();
    expect(screen.getByText("An unexpected error occurred and this view couldn't be displayed.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
    expect(reports).toHaveLength(1);
    expect(reports[0].level).toBe("fatal");
    expect(reports[0].metadata.boundary).toBe("app");
  });
});

describe("AppErrorBoundary with its own fallback", () => {
  it("makes a failing onboarding disappear while the rest keeps working", async () => {
    const user = userEvent.setup();
    function Library() {
      const [count, setCount] = useState(0);
      return (
        <button type="button" onClick={() => setCount(count + 1)}>
          Imported {count}
        </button>
      );
    }
    render(
      <AppErrorBoundary>
        <Library />
        <AppErrorBoundary scope="onboarding" fallback={<></>}>
          <div role="dialog">
            <Thrower value={new Error("secure storage error: no keyring")} />
          </div>
        </AppErrorBoundary>
      </AppErrorBoundary>,
    );
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Imported 0" }));
    expect(screen.getByRole("button", { name: "Imported 1" })).toBeTruthy();
    expect(reports).toHaveLength(1);
    expect(reports[0].metadata.boundary).toBe("onboarding");
    expect(reports[0].level).toBe("error");
  });

  it("keeps working when the installed reporter itself throws", () => {
    setCaptureException(() => {
      throw new Error("reporter down");
    });
    render(
      <AppErrorBoundary scope="prompt-templates">
        <Thrower value={new Error("not found: template")} />
      </AppErrorBoundary>,
    );
    expect(screen.getByText("not found: template")).toBeTruthy();
  });
});

describe("AppErrorBoundary in the chosen language", () => {
  const ko = UI_TEXTS.ko.errorBoundary;

  beforeEach(() => {
    registerUiTexts("ko", UI_TEXTS.ko);
    localStorage.setItem("uiLanguage", "ko");
  });

  afterEach(() => {
    localStorage.clear();
    forgetUiTexts("ko");
  });

  it("shows a view's fallback in the provider's language", () => {
    render(
      <I18nProvider>
        <AppErrorBoundary scope="all-vault">
          <Thrower value={new Error("database error: locked")} />
        </AppErrorBoundary>
      </I18nProvider>,
    );
    expect(screen.getByRole("heading", { level: 2, name: ko.viewTitle })).toBeTruthy();
    expect(screen.getByText(ko.viewMessage)).toBeTruthy();
    expect(screen.getByRole("button", { name: ko.tryAgain })).toBeTruthy();
  });

  it("shows the full-window fallback, outside the provider, in the stored language", () => {
    render(
      <AppErrorBoundary scope="app">
        <I18nProvider>
          <Thrower value={new Error("io error: permission denied")} />
        </I18nProvider>
      </AppErrorBoundary>,
    );
    expect(screen.getByRole("heading", { level: 2, name: ko.appTitle })).toBeTruthy();
    expect(screen.getByText(ko.appMessage)).toBeTruthy();
    expect(screen.getByRole("button", { name: ko.reload })).toBeTruthy();
  });

  it("falls back to English for what a broken table lacks, and when the stored language cannot be read", () => {
    registerUiTexts("ko", { ...UI_TEXTS.ko, errorBoundary: { ...ko, appTitle: "" } } as typeof UI_TEXTS.ko);
    const { unmount } = render(
      <AppErrorBoundary>
        <Thrower value={new Error("boom")} />
      </AppErrorBoundary>,
    );
    expect(screen.getByRole("heading", { level: 2, name: "Something went wrong" })).toBeTruthy();
    expect(screen.getByRole("button", { name: ko.reload })).toBeTruthy();
    unmount();

    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("storage gone");
    });
    render(
      <AppErrorBoundary>
        <Thrower value={new Error("boom")} />
      </AppErrorBoundary>,
    );
    expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
  });
});
