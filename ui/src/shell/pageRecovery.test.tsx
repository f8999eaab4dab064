import { render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n";
import { PAGE_RELOADED_PARAM, takePageReloadedMarker, usePageReloadedNotice } from "./pageRecovery";
import { ToastProvider, ToastViewport } from "./primitives/toast";

function Notice() {
  usePageReloadedNotice();
  return <ToastViewport />;
}

describe("the notice after the shell reloaded a dead page", () => {
  afterEach(() => window.history.replaceState(null, "", "/"));

  it.each([
    ["/index.html?reloaded-after-crash=1", true, "/index.html"],
    ["/index.html?a=1&reloaded-after-crash=1#x", true, "/index.html?a=1#x"],
    ["/index.html?a=1", false, "/index.html?a=1"],
    ["/", false, "/"],
  ])("%s: marker %s, address afterwards %s", (address, marked, after) => {
    window.history.replaceState(null, "", address);
    expect(takePageReloadedMarker()).toBe(marked);
    expect(`${window.location.pathname}${window.location.search}${window.location.hash}`).toBe(after);
  });

  it("is shown once, and not after a later reload of the same page", () => {
    window.history.replaceState(null, "", `/index.html?${PAGE_RELOADED_PARAM}=1`);
    const tree = (
      <I18nProvider>
        <ToastProvider>
          <Notice />
        </ToastProvider>
      </I18nProvider>
    );
    const { unmount } = render(tree);
    expect(screen.getByText("The window's page stopped unexpectedly and was reloaded.")).toBeTruthy();
    unmount();
    render(tree);
    expect(screen.queryByText("The window's page stopped unexpectedly and was reloaded.")).toBeNull();
  });
});
