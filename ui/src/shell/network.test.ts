import { afterEach, describe, expect, it, vi } from "vitest";
import { UI_TEXTS } from "../i18n/allTexts";
import { interpolate } from "../i18n";
import { OfflineError, machineIsOffline, requireNetworkFor } from "./network";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.removeItem("uiLanguage");
});

const goOffline = (offline: boolean) => vi.spyOn(navigator, "onLine", "get").mockReturnValue(!offline);

describe("the guard of outside calls", () => {
  it("refuses outside servers while offline, naming the machine's state and the host", () => {
    goOffline(true);
    expect(machineIsOffline()).toBe(true);
    for (const target of [
      "https://api.openai.com/v1/chat",
      new URL("https://www.googleapis.com/drive/v3"),
      new Request("https://oauth2.googleapis.com/token"),
    ]) {
      expect(() => requireNetworkFor(target)).toThrow(OfflineError);
    }
    expect(() => requireNetworkFor("https://api.anthropic.com/v1")).toThrow("This computer is offline: api.anthropic.com");
  });

  it.each(["ja", "ko"] as const)("says so in the interface language (%s)", (language) => {
    goOffline(true);
    localStorage.setItem("uiLanguage", language);
    const host = "api.openai.com";
    expect(() => requireNetworkFor(`https://${host}/v1`)).toThrow(interpolate(UI_TEXTS[language].connectionErrors.offline, { host }));
  });

  it("lets servers on this machine through while offline, and everything while online", () => {
    goOffline(true);
    for (const target of ["http://127.0.0.1:11434/api/tags", "http://localhost:8080/v1", "http://[::1]:1234/x", "http://app.localhost/x"]) {
      expect(() => requireNetworkFor(target)).not.toThrow();
    }
    goOffline(false);
    expect(machineIsOffline()).toBe(false);
    expect(() => requireNetworkFor("https://api.openai.com/v1")).not.toThrow();
  });
});
