import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { memo, useState, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider, useI18n, useT, type I18nValue } from "./I18nProvider";
import { UI_TEXTS } from "./allTexts";
import { UI_LANGUAGE_STORAGE_KEY, type UiLanguage } from "./languages";
import { forgetUiTexts, loadUiTexts, registerUiTexts } from "./uiTexts";

let latest: I18nValue | null = null;

function Probe() {
  const value = useI18n();
  latest = value;
  return (
    <p data-testid="probe" data-locale={value.locale}>
      {value.t.settingsNav.sync}
    </p>
  );
}

function mount(children: ReactNode = <Probe />) {
  return render(<I18nProvider>{children}</I18nProvider>);
}

function shownLocale(): string | null {
  return screen.getByTestId("probe").getAttribute("data-locale");
}

beforeEach(() => {
  window.localStorage.clear();
  document.documentElement.lang = "en";
  latest = null;
});

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

describe("I18nProvider reading the stored language", () => {
  const cases: Array<{ stored: string | null; expected: UiLanguage; proves: string }> = [
    { stored: null, expected: "en", proves: "nothing stored gives English" },
    { stored: "ko", expected: "ko", proves: "a stored code is used from the first render" },
    { stored: "zh-TW", expected: "zh-TW", proves: "a regional code of the list is used as it is" },
    { stored: "KO", expected: "en", proves: "codes are compared with their case" },
    { stored: "zh", expected: "en", proves: "a bare language without its region is not a code" },
    { stored: "zh-cn", expected: "en", proves: "a region in lower case is not a code" },
    { stored: "ko-KR", expected: "en", proves: "a regional form of a listed language is not a code" },
    { stored: "", expected: "en", proves: "an empty text gives English" },
    { stored: "constructor", expected: "en", proves: "a member name of the table record is not a code" },
  ];

  it.each(cases)("$proves ($stored)", ({ stored, expected }) => {
    if (stored !== null) window.localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, stored);
    mount();
    expect(shownLocale()).toBe(expected);
    expect(screen.getByTestId("probe").textContent).toBe(UI_TEXTS[expected].settingsNav.sync);
    expect(document.documentElement.lang).toBe(expected);
    // Reading never rewrites what is stored.
    expect(window.localStorage.getItem(UI_LANGUAGE_STORAGE_KEY)).toBe(stored);
  });

  it("falls back to English when reading local storage throws", () => {
    window.localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, "ko");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    mount();
    expect(shownLocale()).toBe("en");
  });

  it("falls back to English when local storage itself cannot be reached", () => {
    window.localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, "ko");
    const descriptor = Object.getOwnPropertyDescriptor(window, "localStorage")!;
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() {
        throw new DOMException("denied", "SecurityError");
      },
    });
    try {
      mount();
      expect(shownLocale()).toBe("en");
      act(() => latest!.setLocale("es"));
      expect(shownLocale()).toBe("es");
    } finally {
      Object.defineProperty(window, "localStorage", descriptor);
    }
  });

  it("never consults the browser's language", () => {
    vi.spyOn(navigator, "language", "get").mockReturnValue("ko-KR");
    vi.spyOn(navigator, "languages", "get").mockReturnValue(["ko-KR", "ko"]);
    mount();
    expect(shownLocale()).toBe("en");
  });
});

describe("setLocale", () => {
  it("switches every reader at once, stores the code and sets the page language, touching nothing else", () => {
    const fetchSpy = vi.fn(() => Promise.reject(new Error("no network in this test")));
    vi.stubGlobal("fetch", fetchSpy);
    const postMessage = vi.fn();
    vi.stubGlobal("webkit", { messageHandlers: { ipc: { postMessage } } });
    try {
      mount();
      act(() => latest!.setLocale("ja"));

      expect(shownLocale()).toBe("ja");
      expect(screen.getByTestId("probe").textContent).toBe("同期");
      expect(window.localStorage.getItem(UI_LANGUAGE_STORAGE_KEY)).toBe("ja");
      expect(document.documentElement.lang).toBe("ja");
      // The interface language is the page's own: no command reaches the back end, so app_language stays as it was.
      expect(fetchSpy).not.toHaveBeenCalled();
      expect(postMessage).not.toHaveBeenCalled();
      expect(Object.keys(window.localStorage)).toEqual([UI_LANGUAGE_STORAGE_KEY]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("keeps working for this page when storing throws", () => {
    window.localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, "ko");
    mount();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    act(() => latest!.setLocale("pt"));
    expect(shownLocale()).toBe("pt");
    expect(document.documentElement.lang).toBe("pt");
    expect(window.localStorage.getItem(UI_LANGUAGE_STORAGE_KEY)).toBe("ko");
  });

  it("ignores a code outside the seven languages", () => {
    mount();
    act(() => latest!.setLocale("de" as UiLanguage));
    expect(shownLocale()).toBe("en");
    expect(window.localStorage.getItem(UI_LANGUAGE_STORAGE_KEY)).toBeNull();
  });

  it("keeps one identity and re-renders readers only when the language changes", () => {
    let renders = 0;
    const Counter = memo(function Counter() {
      useI18n();
      renders += 1;
      return null;
    });
    let bump: () => void = () => {};
    function Parent() {
      const [n, setN] = useState(0);
      bump = () => setN((x) => x + 1);
      return (
        <I18nProvider>
          <span>{n}</span>
          <Counter />
          <Probe />
        </I18nProvider>
      );
    }
    render(<Parent />);
    const first = latest!;
    expect(renders).toBe(1);

    act(() => bump());
    expect(renders).toBe(1);
    expect(latest).toBe(first);

    act(() => first.setLocale("es"));
    expect(renders).toBe(2);
    expect(latest!.setLocale).toBe(first.setLocale);
    expect(latest!.t).toBe(UI_TEXTS.es);

    window.localStorage.removeItem(UI_LANGUAGE_STORAGE_KEY);
    act(() => first.setLocale("es"));
    // Choosing the current language writes the key again and changes nothing on screen.
    expect(window.localStorage.getItem(UI_LANGUAGE_STORAGE_KEY)).toBe("es");
    expect(renders).toBe(2);
  });
});

describe("tables fetched on demand", () => {
  afterEach(() => {
    for (const language of ["pt", "ja"] as const) registerUiTexts(language, UI_TEXTS[language]);
  });

  it("switches once the chosen table has arrived, and the latest choice wins over one still loading", async () => {
    forgetUiTexts("pt");
    forgetUiTexts("ja");
    mount();
    act(() => latest!.setLocale("pt"));
    // Until its table is there the page keeps the language it has; the choice is stored at once.
    expect(shownLocale()).toBe("en");
    expect(window.localStorage.getItem(UI_LANGUAGE_STORAGE_KEY)).toBe("pt");
    act(() => latest!.setLocale("ja"));
    await act(() => Promise.all([loadUiTexts("pt"), loadUiTexts("ja")]));
    expect(shownLocale()).toBe("ja");
    expect(screen.getByTestId("probe").textContent).toBe(UI_TEXTS.ja.settingsNav.sync);
    expect(document.documentElement.lang).toBe("ja");
  });

  it("starts in English when the stored language's table is not at hand, then shows it", async () => {
    forgetUiTexts("pt");
    window.localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, "pt");
    mount();
    expect(shownLocale()).toBe("en");
    await act(() => loadUiTexts("pt"));
    expect(shownLocale()).toBe("pt");
    expect(screen.getByTestId("probe").textContent).toBe(UI_TEXTS.pt.settingsNav.sync);
  });
});

describe("hooks outside the provider", () => {
  it.each<[string, () => unknown]>([
    ["useI18n", () => useI18n()],
    ["useT", () => useT()],
  ])("%s throws the provider error", (_name, hook) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(hook)).toThrow("useI18n() must be used within an I18nProvider");
  });

  it("useT gives the table of the current language", () => {
    window.localStorage.setItem(UI_LANGUAGE_STORAGE_KEY, "zh-CN");
    const { result } = renderHook(() => useT(), { wrapper: I18nProvider });
    expect(result.current).toBe(UI_TEXTS["zh-CN"]);
  });
});
