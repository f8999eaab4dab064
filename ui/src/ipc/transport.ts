// The one place in the page that knows how calls and events travel. In the app the shell
// answers a script message ("ipc") with {ok} or {err} and delivers events through a hook on
// the window; on the devserver calls are POST /invoke/<command> and events arrive as
// Server-Sent Events from /events. Everything else imports invoke, listen and
// convertFileSrc and never asks which of the two runs.
import { timeStage } from "../stageTiming";
import { decodeBase64, encodeBase64 } from "./base64";
import { callEach } from "./callEach";

export { encodeBase64 };

export type InvokeArgs = Record<string, unknown>;

/** A call's byte body, in parts laid one after another: bytes that travel beside the arguments, never inside their JSON. */
export type InvokeBody = readonly Uint8Array[];

/**
 * How a bytes answer (a file read) is handed over: decoded ("array", a Uint8Array), or as the
 * base64 text the bridge carried ("base64"), for a reader that decodes it elsewhere, such as in a
 * worker, so the page's own heap never holds the decoded copy. A transport that has no text to
 * give answers the bytes either way.
 */
export type BytesForm = "array" | "base64";

/** One delivery of a back-end or shell event. */
export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventCallback<T = unknown> = (event: ShellEvent<T>) => void;

/** Ends a subscription; may answer the shell's acknowledgement as a promise. */
export type UnlistenFn = () => void | Promise<unknown>;

export interface Transport {
  readonly kind: "webkit" | "http" | "none";
  /** Resolves with the decoded result; rejects with the error text, or an Error when the bridge itself fails. */
  invoke(command: string, args: InvokeArgs, body?: InvokeBody, bytesAs?: BytesForm): Promise<unknown>;
  /** The same with the arguments already written as JSON text (UTF-8), sent as they are. */
  invokeJson?(command: string, argsJson: Uint8Array): Promise<unknown>;
  listen(event: string, callback: EventCallback): Promise<UnlistenFn>;
  convertFileSrc(filePath: string, protocol: string): string;
}

/** What the shell's page-side hook offers under `window.__QN_IPC__`. */
export interface NativeBridge {
  invoke(command: string, args: InvokeArgs, body?: InvokeBody, bytesAs?: BytesForm): Promise<unknown>;
  listen(event: string, callback: EventCallback): Promise<UnlistenFn>;
  emit(event: string, payload: unknown): void;
}

export const NATIVE_BRIDGE_KEY = "__QN_IPC__";

/** One call to the shell: `argsJson`, when given, is the arguments' JSON text and stands for `args`. */
export type PostMessage = (message: { cmd: string; args: InvokeArgs; argsJson?: string; body?: string }) => Promise<unknown>;

/** The parts of `window` the transports use; tests hand in their own. */
export interface BridgeHost {
  [NATIVE_BRIDGE_KEY]?: unknown;
  webkit?: { messageHandlers?: { ipc?: { postMessage?: unknown } } };
  fetch?: typeof fetch;
  EventSource?: EventSourceConstructor;
}

export type EventSourceConstructor = new (url: string) => EventSource;

// The shell's own commands for event subscriptions, the same on both transports.
export const LISTEN_COMMAND = "plugin:event|listen";
const UNLISTEN_COMMAND = "plugin:event|unlisten";

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

function appAssetUrl(filePath: string, protocol: string): string {
  return `${protocol}://localhost/${encodeURIComponent(filePath)}`;
}

/**
 * Subscriptions registered with the shell through its event commands and delivered locally by
 * `emit`. `onNewEvent` runs the first time an event name gets a listener.
 */
export function createListenerRegistry(
  invoke: (command: string, args: InvokeArgs) => Promise<unknown>,
  onNewEvent: (event: string) => void = () => {},
) {
  const byEvent = new Map<string, Map<number, EventCallback>>();
  let nextKey = 1;

  async function listen(event: string, callback: EventCallback): Promise<UnlistenFn> {
    const eventId = await invoke(LISTEN_COMMAND, { event, target: { kind: "Any" }, handler: 0 });
    let callbacks = byEvent.get(event);
    if (!callbacks) {
      callbacks = new Map();
      byEvent.set(event, callbacks);
      onNewEvent(event);
    }
    const key = nextKey++;
    callbacks.set(key, callback);
    let ended: Promise<unknown> | null = null;
    return () => {
      if (!ended) {
        callbacks.delete(key);
        ended = invoke(UNLISTEN_COMMAND, { event, eventId });
      }
      return ended;
    };
  }

  function emit(event: string, payload: unknown): void {
    const callbacks = byEvent.get(event);
    if (callbacks) callEach(callbacks.values(), { event, payload });
  }

  return { listen, emit, events: () => Array.from(byEvent.keys()) };
}

/** The parts of a byte body in one new array, after `reserve` bytes left for a header. */
function joinBody(parts: InvokeBody, reserve = 0): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(reserve + parts.reduce((sum, part) => sum + part.length, 0));
  let at = reserve;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return bytes;
}

/**
 * A call with a byte body as the devserver reads it: the arguments' JSON length (4 bytes,
 * big-endian), the arguments, then the bytes as they are.
 */
export function frameCall(args: InvokeArgs, body: InvokeBody): Uint8Array<ArrayBuffer> {
  const json = new TextEncoder().encode(JSON.stringify(args));
  const bytes = joinBody([json, ...body], 4);
  new DataView(bytes.buffer).setUint32(0, json.length);
  return bytes;
}

// A bytes answer as the shell writes it: the base64 text with the envelope around it, in this
// order, so that the text is taken out as it is instead of parsed into a second copy of a picture.
const BYTES_ANSWER_HEAD = '{"ok":"';
const BYTES_ANSWER_TAIL = '","bytes":true}';

function bytesAnswerText(answer: string): string | null {
  if (!answer.startsWith(BYTES_ANSWER_HEAD) || !answer.endsWith(BYTES_ANSWER_TAIL)) return null;
  const text = answer.slice(BYTES_ANSWER_HEAD.length, answer.length - BYTES_ANSWER_TAIL.length);
  // A quote or an escape would make it other than one plain JSON string: parsed as any answer.
  return text.includes('"') || text.includes("\\") ? null : text;
}

/** A bytes answer's base64 text in the form the caller asked for. */
function bytesAnswer(text: string, bytesAs: BytesForm): Uint8Array | string {
  return bytesAs === "base64" ? text : decodeBase64(text);
}

function parseEnvelope(command: string, text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw new Error(`the shell's answer to ${command} could not be read`);
  }
}

/** The desktop shell's bridge, spoken directly: the shell resolves each message with the JSON text of {ok} or {err}. */
export function createWebKitTransport(postMessage: PostMessage, host?: BridgeHost): Transport & { emit: NativeBridge["emit"] } {
  async function invoke(command: string, args: InvokeArgs, body?: InvokeBody, bytesAs: BytesForm = "array"): Promise<unknown> {
    // A byte body goes as one base64 text beside the arguments: the window's messages turn a
    // typed array into an object with a key per byte. The shell decodes it off its main loop.
    const answer = await postMessage(
      body ? { cmd: command, args, body: encodeBase64(body.length === 1 ? body[0]! : joinBody(body)) } : { cmd: command, args },
    );
    return readAnswer(command, answer, bytesAs);
  }
  // Arguments written as JSON text cross as one string, which the shell reads as it is: a large
  // text inside an object would be walked and written out again on the window's main loop.
  async function invokeJson(command: string, argsJson: Uint8Array): Promise<unknown> {
    return readAnswer(command, await postMessage({ cmd: command, args: {}, argsJson: new TextDecoder().decode(argsJson) }), "array");
  }
  function readAnswer(command: string, answer: unknown, bytesAs: BytesForm): unknown {
    return timeStage(`answer ${command}`, () => {
      // The shell answers with the envelope's JSON text.
      const bytesText = typeof answer === "string" ? bytesAnswerText(answer) : null;
      if (bytesText !== null) return bytesAnswer(bytesText, bytesAs);
      const reply = typeof answer === "string" ? parseEnvelope(command, answer) : answer;
      if (isObject(reply) && "err" in reply) throw reply.err;
      if (isObject(reply) && "ok" in reply) {
        // Bytes cannot cross between the processes as a typed array; the shell sends base64.
        return reply.bytes === true && typeof reply.ok === "string" ? bytesAnswer(reply.ok, bytesAs) : reply.ok;
      }
      throw new Error(`the shell answered ${command} with neither ok nor err`);
    });
  }
  const registry = createListenerRegistry(invoke);
  const transport = {
    kind: "webkit" as const,
    invoke,
    invokeJson,
    listen: registry.listen,
    emit: registry.emit,
    convertFileSrc: appAssetUrl,
  };
  // The shell delivers events by calling this hook.
  if (host && !(NATIVE_BRIDGE_KEY in host)) {
    Object.defineProperty(host, NATIVE_BRIDGE_KEY, {
      value: Object.freeze({ invoke, listen: registry.listen, emit: registry.emit }),
    });
  }
  return transport;
}

/** The shell's own page-side hook, when it injected one before the page's scripts. */
export function createNativeBridgeTransport(bridge: NativeBridge): Transport {
  return {
    kind: "webkit",
    invoke: (command, args, body, bytesAs) =>
      bytesAs ? bridge.invoke(command, args, body, bytesAs) : body ? bridge.invoke(command, args, body) : bridge.invoke(command, args),
    listen: (event, callback) => bridge.listen(event, callback),
    convertFileSrc: appAssetUrl,
  };
}

export interface HttpTransportOptions {
  fetch: typeof fetch;
  EventSource?: EventSourceConstructor;
  /** Prefix of every URL; empty for the page's own origin. */
  origin?: string;
}

/** The devserver's HTTP protocol on loopback. */
export function createHttpTransport(options: HttpTransportOptions): Transport {
  const origin = options.origin ?? "";

  async function invoke(command: string, args: InvokeArgs, body?: InvokeBody, bytesAs: BytesForm = "array"): Promise<unknown> {
    return send(
      command,
      body ? "application/octet-stream" : "application/json",
      body ? frameCall(args, body) : JSON.stringify(args),
      bytesAs,
    );
  }

  async function send(command: string, type: string, body: BodyInit, bytesAs: BytesForm = "array"): Promise<unknown> {
    const response = await options.fetch(`${origin}/invoke/${encodeURIComponent(command)}`, {
      method: "POST",
      headers: { "Content-Type": type },
      body,
    });
    if (!response.ok) throw new Error(`the devserver answered ${command} with HTTP ${response.status}`);
    let envelope: unknown;
    try {
      envelope = await response.json();
    } catch {
      throw new Error(`the devserver's answer to ${command} is not JSON`);
    }
    if (isObject(envelope) && envelope.status === "ok") {
      // Bytes travel as base64, flagged as on the shell's bridge.
      return envelope.bytes === true && typeof envelope.data === "string" ? bytesAnswer(envelope.data, bytesAs) : envelope.data;
    }
    if (isObject(envelope) && envelope.status === "error") throw envelope.error;
    throw new Error(`the devserver's answer to ${command} is no result envelope`);
  }

  let stream: { source: EventSource; ready: Promise<void> } | null = null;

  function deliver(message: Event): void {
    const data = (message as MessageEvent).data;
    if (typeof data !== "string") return;
    let payload: unknown;
    try {
      payload = JSON.parse(data);
    } catch {
      console.error(`event ${message.type} carried a payload that is not JSON`, data);
      return;
    }
    registry.emit(message.type, payload);
  }

  const registry = createListenerRegistry(invoke, (event) => stream?.source.addEventListener(event, deliver));

  // The server sends only what happens after a stream connects, so a subscription is
  // registered only once the stream is open.
  function openStream(): Promise<void> {
    if (stream) return stream.ready;
    const Source = options.EventSource;
    if (!Source) return Promise.reject(new Error("this page has no EventSource to receive events"));
    const source = new Source(`${origin}/events`);
    const ready = new Promise<void>((resolve, reject) => {
      let opened = false;
      source.addEventListener("open", () => {
        opened = true;
        resolve();
      });
      source.addEventListener("error", () => {
        if (opened) return; // the browser reconnects by itself
        source.close();
        if (stream?.source === source) stream = null;
        reject(new Error("the event stream /events could not be opened"));
      });
    });
    for (const event of registry.events()) source.addEventListener(event, deliver);
    stream = { source, ready };
    return ready;
  }

  return {
    kind: "http",
    invoke,
    invokeJson: (command, argsJson) => send(command, "application/json", argsJson as Uint8Array<ArrayBuffer>),
    async listen(event, callback) {
      await openStream();
      return registry.listen(event, callback);
    },
    convertFileSrc: (filePath, protocol) => `${origin}/${protocol}/${encodeURIComponent(filePath)}`,
  };
}

function unavailableTransport(): Transport {
  const fail = () => Promise.reject(new Error("no bridge to the back end is present in this page"));
  return { kind: "none", invoke: fail, listen: fail, convertFileSrc: appAssetUrl };
}

function isNativeBridge(value: unknown): value is NativeBridge {
  return isObject(value) && typeof value.invoke === "function" && typeof value.listen === "function";
}

/** Picks the bridge this page runs with: the shell's when present, else HTTP on the page's origin. */
export function detectTransport(host: BridgeHost): Transport {
  const native = host[NATIVE_BRIDGE_KEY];
  if (isNativeBridge(native)) return createNativeBridgeTransport(native);
  const handler = host.webkit?.messageHandlers?.ipc;
  if (handler && typeof handler.postMessage === "function") {
    const post = handler.postMessage as (message: unknown) => Promise<unknown>;
    return createWebKitTransport((message) => post.call(handler, message), host);
  }
  if (typeof host.fetch === "function") {
    return createHttpTransport({ fetch: host.fetch.bind(host), EventSource: host.EventSource });
  }
  return unavailableTransport();
}

let current: Transport | null = null;

export function getTransport(): Transport {
  current ??= detectTransport((typeof window === "undefined" ? globalThis : window) as BridgeHost);
  return current;
}

/** Replaces the detected transport (tests, tools); null detects again on the next call. */
export function setTransport(transport: Transport | null): void {
  current = transport;
}

// Half of a UTF-16 pair with no other half beside it: text cut between the two, as a model's
// answer or a paste may hold. JSON can only escape it, and the back end refuses such an escape.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

const isWellFormed = (text: string): boolean => {
  const native = (text as { isWellFormed?: () => boolean }).isWellFormed;
  return native ? native.call(text) : false;
};

/**
 * The value with every lone surrogate of its texts (keys included) replaced by U+FFFD. Parts
 * without one are shared, not copied, and the given value is never changed.
 */
export function wellFormedValue<T>(value: T): T {
  // The engine's own check first: a long text (an export) is scanned natively, not by the pattern.
  if (typeof value === "string") return (isWellFormed(value) ? value : value.replace(LONE_SURROGATE, "\uFFFD")) as T;
  if (Array.isArray(value)) {
    let copy: unknown[] | null = null;
    value.forEach((item, index) => {
      const mended = wellFormedValue(item);
      if (mended !== item) (copy ??= [...value])[index] = mended;
    });
    return (copy ?? value) as T;
  }
  if (isObject(value) && Object.getPrototypeOf(value) === Object.prototype) {
    let changed = false;
    const entries = Object.entries(value).map(([key, item]) => {
      const mendedKey = wellFormedValue(key);
      const mended = wellFormedValue(item);
      if (mendedKey !== key || mended !== item) changed = true;
      return [mendedKey, mended] as const;
    });
    return (changed ? Object.fromEntries(entries) : value) as T;
  }
  return value;
}

export function invoke<T = unknown>(command: string, args: InvokeArgs = {}, body?: InvokeBody, bytesAs?: BytesForm): Promise<T> {
  // A fault in the page (a transport that throws before answering) still arrives as a rejection.
  try {
    // Every call passes here, whichever transport carries it, so no caller sends broken text.
    args = wellFormedValue(args);
    return (bytesAs ? getTransport().invoke(command, args, body, bytesAs) : getTransport().invoke(command, args, body)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * A call whose arguments the caller already wrote as JSON text (UTF-8), say in a worker: the
 * page's thread neither walks nor writes them again. The text must be one well-formed JSON object.
 */
export function invokeJson<T = unknown>(command: string, argsJson: Uint8Array): Promise<T> {
  try {
    const transport = getTransport();
    if (transport.invokeJson) return transport.invokeJson(command, argsJson) as Promise<T>;
    return transport.invoke(command, JSON.parse(new TextDecoder().decode(argsJson)) as InvokeArgs) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The URL under which the page shows a local file, served by the shell's asset handler. */
export function convertFileSrc(filePath: string, protocol = "asset"): string {
  return getTransport().convertFileSrc(filePath, protocol);
}
