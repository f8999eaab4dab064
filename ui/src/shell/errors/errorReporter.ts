// The error reporter: the one way a failure leaves the machine. Nothing is sent before the
// user consents; what is sent is redacted, bounded and rate-limited. All outside access
// (network, clock, storage, window) comes through the environment it is built with.
import { describeError, member, plainText, redact } from "../../ipc/errorTexts";
import {
  collectErrorDetails,
  describeDevice,
  sanitizeMetadata,
  summarizeError,
  type DeviceContext,
  type Metadata,
} from "./errorReportPayload";
import type { ReportLevel } from "./reportException";

export interface ErrorReporterConfig {
  /** The service's event-ingestion address. */
  endpoint: string;
  projectKey: string;
  maxEventsPerSession?: number;
  maxRepeatsPerMessage?: number;
  maxPending?: number;
}

export interface ReporterResponse {
  ok: boolean;
}

export interface ErrorReporterEnvironment {
  fetch: (url: string, init: RequestInit) => Promise<ReporterResponse>;
  /** Where the global handlers go (the window); null installs none. */
  target: Pick<EventTarget, "addEventListener" | "removeEventListener"> | null;
  storage: Pick<Storage, "getItem" | "setItem"> | null;
  userAgent: string;
  environment: string;
  randomId: () => string;
  now: () => number;
  /** The online flag; undefined when the web view cannot tell. */
  isOnline: () => boolean | undefined;
  locale: string | undefined;
  devReportingEnabled: boolean;
  logLocally: (message: string, data: unknown) => void;
}

export type Consent = "unknown" | "granted" | "denied";

export type ContextCollector = () => Promise<unknown>;

export interface ErrorReporterState {
  consent: Consent;
  listening: boolean;
  pending: number;
  sent: number;
}

export interface ErrorReporter {
  init(): void;
  setEnabled(enabled: boolean): void;
  setContext(fields: object): void;
  setContextCollector(collector: ContextCollector | null): void;
  /** Reports one failure under the consent, limits and ignore rules; never throws. */
  captureException(error: unknown, metadata?: Metadata, level?: ReportLevel): void;
  /** Sends the user's own report whatever the consent; true when the service accepted it. */
  sendUserReport(text: string): Promise<boolean>;
  getState(): ErrorReporterState;
}

export const DEFAULT_MAX_EVENTS_PER_SESSION = 30;
export const DEFAULT_MAX_REPEATS_PER_MESSAGE = 5;
export const DEFAULT_MAX_PENDING = 20;
export const CONTEXT_COLLECTOR_TIMEOUT_MS = 1500;
export const MESSAGE_LIMIT = 1000;
export const STACK_LIMIT = 6000;
/** Longest manual report text kept; the metadata budget still bounds the whole event. */
export const USER_REPORT_LIMIT = 2000;
export const ANONYMOUS_ID_KEY = "tarnwick-watch:anon";
export const USER_REPORT_MESSAGE = "User bug report";

/** Expected stops (aborts, the sync run's and the sign-in's own errors), never reported. */
export const IGNORED_ERROR_NAMES: ReadonlySet<string> = new Set([
  "AbortError",
  "SyncAbortedError",
  "SyncAlreadyRunningError",
  "NeedsUnlockError",
  "NeedsPassphraseError",
  "SignInTimeoutError",
  "SignInDeniedError",
]);

/** Failure texts that are noise or expected, never reported. */
export const IGNORED_MESSAGE_PATTERNS: readonly RegExp[] = [
  /^ResizeObserver loop/,
  /^Script error\.?$/,
  /^secure storage locked:/i,
  /user cancell?ed the operation/i,
];

interface ReportEvent {
  message: string;
  stack?: string;
  level: ReportLevel;
  metadata: Metadata;
  occurredAt: number;
}

const isObjectLike = (value: unknown): value is object => (typeof value === "object" && value !== null) || typeof value === "function";

export function createErrorReporter(config: ErrorReporterConfig, env: ErrorReporterEnvironment): ErrorReporter {
  const maxEvents = config.maxEventsPerSession ?? DEFAULT_MAX_EVENTS_PER_SESSION;
  const maxRepeats = config.maxRepeatsPerMessage ?? DEFAULT_MAX_REPEATS_PER_MESSAGE;
  const maxPending = config.maxPending ?? DEFAULT_MAX_PENDING;
  const sessionStart = env.now();

  let consent: Consent = "unknown";
  let listening = false;
  let context: Record<string, unknown> = {};
  let collector: ContextCollector | null = null;
  let sent = 0;
  let pending: ReportEvent[] = [];
  const repeats = new Map<string, number>();
  // Weak, so a reported error is not kept alive by having been reported.
  const seen = new WeakSet<object>();

  function sessionFacts(): Metadata {
    const facts: Metadata = {};
    const online = env.isOnline();
    if (typeof online === "boolean") facts.isOnline = online;
    facts.sessionDurationSec = Math.max(0, Math.floor((env.now() - sessionStart) / 1000));
    if (env.locale) facts.locale = env.locale;
    return facts;
  }

  async function collectContext(): Promise<unknown> {
    const current = collector;
    if (current === null) return undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<undefined>((resolve) => {
      timer = setTimeout(() => resolve(undefined), CONTEXT_COLLECTOR_TIMEOUT_MS);
    });
    try {
      return await Promise.race([Promise.resolve().then(current), timeout]);
    } catch {
      return undefined;
    } finally {
      clearTimeout(timer);
    }
  }

  // Made on first send and kept in local storage; without storage every event gets a fresh one.
  function anonymousId(): string | undefined {
    const storage = env.storage;
    if (storage === null) return `anon-${env.randomId()}`;
    try {
      const stored = storage.getItem(ANONYMOUS_ID_KEY);
      if (stored) return stored;
      const id = `anon-${env.randomId()}`;
      storage.setItem(ANONYMOUS_ID_KEY, id);
      return id;
    } catch {
      return undefined;
    }
  }

  function eventMetadata(event: ReportEvent, app: unknown): Metadata {
    const metadata: Metadata = {};
    for (const [key, value] of Object.entries(context)) {
      if (key !== "platform" && key !== "appVersion") metadata[key] = value;
    }
    metadata.userAgent = env.userAgent;
    metadata.environment = env.environment;
    if (app !== undefined && app !== null) metadata.app = app;
    metadata.occurredAt = new Date(event.occurredAt).toISOString();
    // A caller's key of the same name keeps its first position, as object spread does.
    return { ...metadata, ...event.metadata };
  }

  // Null members (an unknown OS version, say) are left out like missing ones.
  const contextValue = (key: string): unknown => context[key] ?? undefined;

  async function sendEvent(event: ReportEvent): Promise<boolean> {
    try {
      const app = await collectContext();
      // Key order is the wire format; undefined members are left out of the JSON.
      const body = {
        message: event.message,
        stack: event.stack,
        level: event.level,
        platform: contextValue("platform"),
        app_version: contextValue("appVersion"),
        user_anonymous_id: anonymousId(),
        device_info: describeDevice(context as DeviceContext, env.userAgent),
        metadata: sanitizeMetadata(eventMetadata(event, app)),
      };
      const response = await env.fetch(config.endpoint, {
        method: "POST",
        keepalive: true,
        headers: { "content-type": "application/json", "x-project-key": config.projectKey },
        body: JSON.stringify(body),
      });
      return response.ok;
    } catch {
      return false;
    }
  }

  // Automatic events only: the development rule and both limits, counted before the request.
  function sendStep(event: ReportEvent): void {
    if (env.environment === "development" && !env.devReportingEnabled) {
      env.logLocally(`[telemetry] not sent (development): ${event.message}`, event.metadata);
      return;
    }
    if (sent >= maxEvents) return;
    const count = repeats.get(event.message) ?? 0;
    if (count >= maxRepeats) return;
    repeats.set(event.message, count + 1);
    sent += 1;
    void sendEvent(event);
  }

  function isIgnored(error: unknown): boolean {
    const name = member(error, "name");
    if (typeof name === "string" && IGNORED_ERROR_NAMES.has(name)) return true;
    const text = error instanceof Error ? plainText(member(error, "message")) : describeError(error);
    return IGNORED_MESSAGE_PATTERNS.some((pattern) => pattern.test(text));
  }

  const captureException = (error: unknown, metadata: Metadata = {}, level: ReportLevel = "error"): void => {
    if (consent === "denied") return;
    try {
      if (isObjectLike(error)) {
        if (seen.has(error)) return;
        seen.add(error);
      }
      if (isIgnored(error)) return;
      const stack = error instanceof Error ? member(error, "stack") : undefined;
      const event: ReportEvent = {
        message: redact(summarizeError(error) ?? describeError(error), MESSAGE_LIMIT),
        stack: typeof stack === "string" ? redact(stack, STACK_LIMIT) : undefined,
        level,
        metadata: { ...sessionFacts(), ...collectErrorDetails(error), ...metadata },
        occurredAt: env.now(),
      };
      if (consent === "granted") sendStep(event);
      else if (pending.length < maxPending) pending.push(event);
    } catch {
      // A failure here loses this one event, never the caller's work.
    }
  };

  const onWindowError = (event: Event) => {
    const error = member(event, "error");
    if (isObjectLike(error)) {
      captureException(error, { source: "window-error" });
      return;
    }
    const message = member(event, "message");
    if (typeof message === "string" && message !== "") captureException(message, { source: "window-error" });
  };

  const onUnhandledRejection = (event: Event) => {
    captureException(member(event, "reason"), { source: "unhandled-rejection" });
  };

  function listen(): void {
    if (listening || env.target === null) return;
    env.target.addEventListener("error", onWindowError);
    env.target.addEventListener("unhandledrejection", onUnhandledRejection);
    listening = true;
  }

  function stopListening(): void {
    if (!listening || env.target === null) return;
    env.target.removeEventListener("error", onWindowError);
    env.target.removeEventListener("unhandledrejection", onUnhandledRejection);
    listening = false;
  }

  return {
    init() {
      if (consent !== "denied") listen();
    },
    setEnabled(enabled) {
      if (enabled) {
        consent = "granted";
        listen();
        const queued = pending;
        pending = [];
        for (const event of queued) sendStep(event);
      } else {
        consent = "denied";
        stopListening();
        pending = [];
      }
    },
    setContext(fields) {
      context = { ...context, ...fields };
    },
    setContextCollector(next) {
      collector = next;
    },
    captureException,
    async sendUserReport(text) {
      try {
        return await sendEvent({
          message: USER_REPORT_MESSAGE,
          level: "warn",
          metadata: { ...sessionFacts(), source: "manual-report", userReport: redact(text, USER_REPORT_LIMIT) },
          occurredAt: env.now(),
        });
      } catch {
        return false;
      }
    },
    getState() {
      return { consent, listening, pending: pending.length, sent };
    },
  };
}
