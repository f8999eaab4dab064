// Stand-ins for the page's two bridges, for tests: a fetch that answers like the devserver,
// an EventSource the test drives, and a postMessage that answers like the desktop shell.
import { act } from "@testing-library/react";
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

/** Lets pending promise callbacks run: resolves on the next turn of the event loop. */
export const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * The answers a stand-in back end still owes, so a test can wait for the moment every call it
 * received has been answered and the page has taken the answers in.
 */
function answersOwed() {
  const owed = new Set<Promise<unknown>>();
  let received = 0;
  return {
    track<T>(answer: Promise<T>): Promise<T> {
      received += 1;
      owed.add(answer);
      const paid = () => void owed.delete(answer);
      answer.then(paid, paid);
      return answer;
    },
    /**
     * Resolves once every call received so far has been answered and what the answers set off
     * has run: the page's data cache hands an answer on a turn of the event loop later, so two
     * turns pass inside act (the first lets every pending promise callback run, the second the
     * cache's delivery, which the first made due) and React renders what they changed. Calls
     * that this made are waited for in turn, until a round brings none.
     */
    async settled(): Promise<void> {
      for (;;) {
        const seen = received;
        await Promise.allSettled([...owed]);
        await act(async () => {
          await nextTurn();
          await nextTurn();
        });
        if (received === seen && owed.size === 0) return;
      }
    },
  };
}

/** A fetch that answers POST /invoke/<command> with the devserver's envelopes. */
export function devserverFetch(answer: Answer) {
  const calls: Call[] = [];
  const requests: Array<{ url: string; init: RequestInit | undefined }> = [];
  const backEnd = shellAnswer(answer);
  const owed = answersOwed();
  const respond = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = String(input);
    requests.push({ url, init });
    const command = decodeURIComponent(url.replace(/^.*\/invoke\//, ""));
    const args = JSON.parse(String(init?.body ?? "{}")) as InvokeArgs;
    calls.push([command, args]);
    const outcome = settle(backEnd, command, args);
    const body = outcome.ok ? { status: "ok", data: outcome.value ?? null } : { status: "error", error: outcome.error };
    return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
  };
  const fetch = (input: RequestInfo | URL, init?: RequestInit) => owed.track(respond(input, init));
  return { fetch: fetch as typeof globalThis.fetch, calls, requests, settled: owed.settled };
}

/** A postMessage that answers like the desktop shell: always resolved, with {ok} or {err}. */
export function shellPostMessage(answer: Answer) {
  const messages: Array<{ cmd: string; args: InvokeArgs; body?: string }> = [];
  const backEnd = shellAnswer(answer);
  const owed = answersOwed();
  const reply = async (sent: { cmd: string; args: InvokeArgs; argsJson?: string; body?: string }): Promise<unknown> => {
    // Arguments sent as JSON text stand for `args`, as the shell reads them.
    const { argsJson, ...rest } = sent;
    const message = argsJson === undefined ? sent : { ...rest, args: JSON.parse(argsJson) as InvokeArgs };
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
  const postMessage = (message: { cmd: string; args: InvokeArgs; argsJson?: string; body?: string }) => owed.track(reply(message));
  return { postMessage, messages, settled: owed.settled };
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
