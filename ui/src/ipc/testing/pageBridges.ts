// Stand-ins for the page's two bridges, for tests: a fetch that answers like the devserver,
// an EventSource the test drives, and a postMessage that answers like the desktop shell.
import type { InvokeArgs } from "../transport";

export type Call = [command: string, args: InvokeArgs];

/** What a stand-in back end answers: a value, or a thrown text (the back end's error text). */
export type Answer = (command: string, args: InvokeArgs) => unknown;

/** A listener id per subscription, as the shell gives them. */
function shellAnswer(answer: Answer): Answer {
  let nextId = 100;
  return (command, args) => {
    if (command === "plugin:event|listen") return nextId++;
    if (command === "plugin:event|unlisten") return null;
    return answer(command, args);
  };
}

function settle(answer: Answer, command: string, args: InvokeArgs): { ok: true; value: unknown } | { ok: false; error: unknown } {
  try {
    return { ok: true, value: answer(command, args) };
  } catch (error) {
    return { ok: false, error };
  }
}

/** A fetch that answers POST /invoke/<command> with the devserver's envelopes. */
export function devserverFetch(answer: Answer) {
  const calls: Call[] = [];
  const requests: Array<{ url: string; init: RequestInit | undefined }> = [];
  const backEnd = shellAnswer(answer);
  const fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = String(input);
    requests.push({ url, init });
    const command = decodeURIComponent(url.replace(/^.*\/invoke\//, ""));
    const args = JSON.parse(String(init?.body ?? "{}")) as InvokeArgs;
    calls.push([command, args]);
    const outcome = settle(backEnd, command, args);
    const body = outcome.ok ? { status: "ok", data: outcome.value ?? null } : { status: "error", error: outcome.error };
    return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
  };
  return { fetch: fetch as typeof globalThis.fetch, calls, requests };
}

/** A postMessage that answers like the desktop shell: always resolved, with {ok} or {err}. */
export function shellPostMessage(answer: Answer) {
  const messages: Array<{ cmd: string; args: InvokeArgs; body?: string }> = [];
  const backEnd = shellAnswer(answer);
  const postMessage = async (message: { cmd: string; args: InvokeArgs; body?: string }): Promise<unknown> => {
    messages.push(message);
    // The message crosses to another process as JSON: absent stays absent, undefined goes.
    const args = JSON.parse(JSON.stringify(message.args)) as InvokeArgs;
    const outcome = settle(backEnd, message.cmd, args);
    if (!outcome.ok) return { err: outcome.error };
    // An answer may come later: a promise settles into {ok} or, rejected, into {err}.
    try {
      return { ok: (await outcome.value) ?? null };
    } catch (error) {
      return { err: error };
    }
  };
  return { postMessage, messages };
}

type Listener = (event: Event) => void;

/** An EventSource whose connection and messages the test drives. */
export class FakeEventSource {
  static instances: FakeEventSource[] = [];
  readonly url: string;
  closed = false;
  private readonly listeners = new Map<string, Listener[]>();

  constructor(url: string) {
    this.url = url;
    FakeEventSource.instances.push(this);
  }

  addEventListener(type: string, listener: Listener): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  close(): void {
    this.closed = true;
  }

  private dispatch(type: string, event: Event): void {
    for (const listener of this.listeners.get(type) ?? []) listener(event);
  }

  open(): void {
    this.dispatch("open", new Event("open"));
  }

  fail(): void {
    this.dispatch("error", new Event("error"));
  }

  /** One Server-Sent Event: its name and its data line. */
  send(event: string, data: string): void {
    this.dispatch(event, new MessageEvent(event, { data }));
  }

  static latest(): FakeEventSource {
    const source = FakeEventSource.instances.at(-1);
    if (!source) throw new Error("no EventSource was opened");
    return source;
  }
}

/** Lets pending promise callbacks run. */
export const settled = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
