// A reporter environment for tests: a clock the test moves, storage in memory, a window
// stand-in for the global handlers, and the fetch the test chooses.
import type { ErrorReporterEnvironment } from "../errorReporter";

export const TEST_PROJECT_KEY = "qn_0123456789abcdef0123456789abcdef";
export const TEST_START = Date.UTC(2024, 0, 2, 3, 4, 5, 678);

export class MemoryStorage {
  readonly items = new Map<string, string>();

  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    this.items.set(key, value);
  }
}

export interface TestEnvironment extends ErrorReporterEnvironment {
  /** Moves the clock on. */
  advance(ms: number): void;
}

export function testEnvironment(overrides: Partial<ErrorReporterEnvironment> = {}): TestEnvironment {
  let clock = TEST_START;
  let ids = 0;
  return {
    fetch: async () => ({ ok: true }),
    target: new EventTarget(),
    storage: new MemoryStorage(),
    userAgent: "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
    environment: "production",
    randomId: () => `00000000-0000-4000-8000-${String(++ids).padStart(12, "0")}`,
    now: () => clock,
    isOnline: () => true,
    locale: "en-GB",
    devReportingEnabled: false,
    logLocally: () => {},
    advance: (ms) => {
      clock += ms;
    },
    ...overrides,
  };
}
