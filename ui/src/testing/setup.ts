import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

// Without test globals Testing Library cannot unmount by itself between tests.
afterEach(cleanup);

// Testing Library recognises fake timers only under the name `jest`; without
// this its async wrapper waits on a faked setTimeout that never fires, and
// user-event hangs in tests that use vi.useFakeTimers().
Object.assign(globalThis, { jest: { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) } });
