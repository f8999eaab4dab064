import { cleanup, configure } from "@testing-library/react";
import { afterEach, vi } from "vitest";
import { UI_TEXTS } from "../i18n/allTexts";
import type { UiLanguage } from "../i18n/languages";
import { registerUiTexts } from "../i18n/uiTexts";

// Without test globals Testing Library cannot unmount by itself between tests.
afterEach(cleanup);

// A loaded machine (the suites share it with builds and browsers) can take more than the
// default second to settle a screen; a wait only lasts until its condition holds.
configure({ asyncUtilTimeout: 30_000 });

// Testing Library recognises fake timers only under the name `jest`; without
// this its async wrapper waits on a faked setTimeout that never fires, and
// user-event hangs in tests that use vi.useFakeTimers().
Object.assign(globalThis, { jest: { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) } });

// Every table is at hand from the start, so a language switch in a test shows at once.
for (const [language, texts] of Object.entries(UI_TEXTS)) registerUiTexts(language as UiLanguage, texts);
