// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { THUMBNAILS_READY_EVENT, THUMBNAIL_READY_EVENT, effectListener, listenThumbnailEvents, once, type UnlistenFn } from "./events";
import { nextTurn, shellPostMessage } from "./testing/pageBridges";
import { NATIVE_BRIDGE_KEY, createWebKitTransport, setTransport, type BridgeHost, type NativeBridge } from "./transport";

/** The app's bridge with its event hook; `refuse` names events whose subscription the shell refuses. */
function useShell(refuse: Record<string, string> = {}) {
  const shell = shellPostMessage(() => null);
  const post = async (message: { cmd: string; args: Record<string, unknown> }) => {
    const event = message.args.event as string;
    if (message.cmd === "plugin:event|listen" && refuse[event]) {
      shell.messages.push(message);
      return { err: refuse[event] };
    }
    return shell.postMessage(message);
  };
  const host: BridgeHost = {};
  setTransport(createWebKitTransport(post, host));
  const hook = host[NATIVE_BRIDGE_KEY] as NativeBridge;
  const log = () => shell.messages.map((m) => `${m.cmd.replace("plugin:event|", "")} ${String(m.args.event)}`);
  return { emit: hook.emit, log };
}

/** A registration the test resolves or rejects by hand, with an ending function that counts. */
function manualRegistration() {
  let resolve!: (end: UnlistenFn) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<UnlistenFn>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  const end = vi.fn();
  return { register: vi.fn(() => promise), resolve: () => resolve(end), reject, end };
}

afterEach(() => {
  setTransport(null);
});

describe("effectListener", () => {
  it("starts the registration at once", () => {
    const r = manualRegistration();
    effectListener(r.register);
    expect(r.register).toHaveBeenCalledOnce();
  });

  it("disposed before the registration resolves, ends the subscription once it does", async () => {
    const r = manualRegistration();
    const dispose = effectListener(r.register);
    dispose();
    dispose();
    expect(r.end).not.toHaveBeenCalled();
    r.resolve();
    await nextTurn();
    expect(r.end).toHaveBeenCalledOnce();
    dispose();
    expect(r.end).toHaveBeenCalledOnce();
  });

  it("disposed after it resolves, ends it at once and only once", async () => {
    const r = manualRegistration();
    const dispose = effectListener(r.register);
    r.resolve();
    await nextTurn();
    expect(r.end).not.toHaveBeenCalled();
    dispose();
    dispose();
    expect(r.end).toHaveBeenCalledOnce();
  });

  it.each<[string, () => Promise<UnlistenFn>]>([
    ["rejects", () => Promise.reject(new Error("refused"))],
    [
      "throws",
      () => {
        throw new Error("refused");
      },
    ],
  ])("logs a registration that %s, and dispose stays harmless", async (_, register) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const dispose = effectListener(register);
    await nextTurn();
    expect(error).toHaveBeenCalledOnce();
    expect(error.mock.calls[0][0]).toMatch(/listener registration failed/);
    expect(() => dispose()).not.toThrow();
  });

  it.each<[string, UnlistenFn]>([
    [
      "throws",
      () => {
        throw new Error("end failed");
      },
    ],
    ["rejects", () => Promise.reject(new Error("end failed"))],
  ])("swallows an ending function that %s", async (_, end) => {
    // An escaped throw or rejection would fail the run as an unhandled error.
    const early = effectListener(() => Promise.resolve(end));
    early();
    await nextTurn();
    const late = effectListener(() => Promise.resolve(end));
    await nextTurn();
    expect(() => late()).not.toThrow();
    await nextTurn();
  });
});

describe("listenThumbnailEvents", () => {
  it("subscribes to the single event, then the batch one", async () => {
    const shell = useShell();
    await listenThumbnailEvents(() => {});
    expect(shell.log()).toEqual([`listen ${THUMBNAIL_READY_EVENT}`, `listen ${THUMBNAILS_READY_EVENT}`]);
  });

  it("hands on single events as one-element lists and batches in the order sent", async () => {
    const shell = useShell();
    const got: string[][] = [];
    await listenThumbnailEvents((ids) => got.push(ids));
    shell.emit(THUMBNAIL_READY_EVENT, { sourceImageId: "a" });
    shell.emit(THUMBNAILS_READY_EVENT, { sourceImageIds: ["d", "b", "c"] });
    shell.emit(THUMBNAIL_READY_EVENT, { sourceImageId: "e" });
    shell.emit("source-image-thumbnail-failed", { sourceImageId: "x" });
    expect(got).toEqual([["a"], ["d", "b", "c"], ["e"]]);
  });

  it("ends both subscriptions with the function it resolves to", async () => {
    const shell = useShell();
    const got: string[][] = [];
    const end = await listenThumbnailEvents((ids) => got.push(ids));
    end();
    shell.emit(THUMBNAIL_READY_EVENT, { sourceImageId: "a" });
    shell.emit(THUMBNAILS_READY_EVENT, { sourceImageIds: ["b"] });
    expect(got).toEqual([]);
    expect(shell.log().slice(2)).toEqual([`unlisten ${THUMBNAIL_READY_EVENT}`, `unlisten ${THUMBNAILS_READY_EVENT}`]);
  });

  it("ends the first subscription when the second fails, and rejects with its error", async () => {
    const shell = useShell({ [THUMBNAILS_READY_EVENT]: "Command plugin:event|listen not allowed by ACL" });
    const got: string[][] = [];
    await expect(listenThumbnailEvents((ids) => got.push(ids))).rejects.toBe("Command plugin:event|listen not allowed by ACL");
    expect(shell.log()).toEqual([
      `listen ${THUMBNAIL_READY_EVENT}`,
      `listen ${THUMBNAILS_READY_EVENT}`,
      `unlisten ${THUMBNAIL_READY_EVENT}`,
    ]);
    shell.emit(THUMBNAIL_READY_EVENT, { sourceImageId: "a" });
    expect(got).toEqual([]);
  });

  it("rejects with the first subscription's error and tries no second", async () => {
    const shell = useShell({ [THUMBNAIL_READY_EVENT]: "refused" });
    await expect(listenThumbnailEvents(() => {})).rejects.toBe("refused");
    expect(shell.log()).toEqual([`listen ${THUMBNAIL_READY_EVENT}`]);
  });

  it("installed through effectListener and disposed early, leaves nothing subscribed", async () => {
    const shell = useShell();
    const got: string[][] = [];
    const dispose = effectListener(() => listenThumbnailEvents((ids) => got.push(ids)));
    dispose();
    await nextTurn();
    shell.emit(THUMBNAIL_READY_EVENT, { sourceImageId: "a" });
    expect(got).toEqual([]);
    expect(shell.log().filter((l) => l.startsWith("unlisten"))).toHaveLength(2);
  });
});

describe("once", () => {
  it("ends the subscription before handing on the first delivery, and ignores later ones", async () => {
    const shell = useShell();
    const seen: string[] = [];
    await once<{ code: string }>("oauth-callback-drive", (e) => {
      seen.push(`handler ${e.payload.code} after ${shell.log().at(-1)}`);
    });
    shell.emit("oauth-callback-drive", { code: "c1" });
    shell.emit("oauth-callback-drive", { code: "c2" });
    expect(seen).toEqual(["handler c1 after unlisten oauth-callback-drive"]);
  });

  it("can be ended before any delivery, once", async () => {
    const shell = useShell();
    const handler = vi.fn();
    const end = await once("sync-close-requested", handler);
    end();
    end();
    shell.emit("sync-close-requested", null);
    expect(handler).not.toHaveBeenCalled();
    expect(shell.log().filter((l) => l.startsWith("unlisten"))).toHaveLength(1);
  });
});
