import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  NATIVE_BRIDGE_KEY,
  convertFileSrc,
  createHttpTransport,
  createWebKitTransport,
  detectTransport,
  encodeBase64,
  invoke,
  invokeJson,
  setTransport,
  type BridgeHost,
  type NativeBridge,
  type ShellEvent,
} from "./transport";
import { FakeEventSource, devserverFetch, nextTurn, shellPostMessage } from "./testing/pageBridges";

const backEnd = (command: string, args: Record<string, unknown>) => {
  if (command === "get_app_setting") return args.key === "theme" ? "dark" : null;
  if (command === "delete_persona") throw "not found: persona p9";
  return { command, args };
};

beforeEach(() => {
  FakeEventSource.instances = [];
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
});

describe("HTTP transport (devserver)", () => {
  it("posts the argument object as JSON to /invoke/<command> and resolves with data", async () => {
    const server = devserverFetch(backEnd);
    const transport = createHttpTransport({ fetch: server.fetch });
    await expect(transport.invoke("get_app_setting", { key: "theme" })).resolves.toBe("dark");
    expect(server.requests[0].url).toBe("/invoke/get_app_setting");
    expect(server.requests[0].init?.method).toBe("POST");
    expect(server.requests[0].init?.headers).toEqual({ "Content-Type": "application/json" });
  });

  it("sends an absent key as absent and null as null", async () => {
    const server = devserverFetch(backEnd);
    await createHttpTransport({ fetch: server.fetch }).invoke("update_persona", { id: "p1", name: undefined, icon: null });
    expect(server.requests[0].init?.body).toBe('{"id":"p1","icon":null}');
  });

  it("rejects with the back end's error text itself, not an Error", async () => {
    const transport = createHttpTransport({ fetch: devserverFetch(backEnd).fetch });
    const rejection = await transport.invoke("delete_persona", { id: "p9" }).catch((e: unknown) => e);
    expect(rejection).toBe("not found: persona p9");
  });

  it("encodes a shell command's name into the path", async () => {
    const server = devserverFetch(() => null);
    await createHttpTransport({ fetch: server.fetch, origin: "http://127.0.0.1:9" }).invoke("plugin:window|minimize", {});
    expect(server.requests[0].url).toBe("http://127.0.0.1:9/invoke/plugin%3Awindow%7Cminimize");
    expect(server.calls[0][0]).toBe("plugin:window|minimize");
  });

  it("decodes a bytes answer from base64", async () => {
    const respond = async () => new Response(JSON.stringify({ status: "ok", data: btoa("\x00\x01\xff"), bytes: true }));
    const transport = createHttpTransport({ fetch: respond as unknown as typeof fetch });
    expect(await transport.invoke("plugin:fs|read_file", {})).toEqual(new Uint8Array([0, 1, 255]));
    expect(await transport.invoke("plugin:fs|read_file", {}, undefined, "base64")).toBe(btoa("\x00\x01\xff"));
  });

  const broken: Array<[string, () => Promise<Response>, string | RegExp]> = [
    ["an HTTP failure status", async () => new Response("oops", { status: 500 }), "with HTTP 500"],
    ["an answer that is not JSON", async () => new Response("<html>", { status: 200 }), "is not JSON"],
    ["JSON that is no envelope", async () => new Response('{"result":1}', { status: 200 }), "no result envelope"],
    ["a failed fetch", async () => Promise.reject(new TypeError("Failed to fetch")), "Failed to fetch"],
  ];
  it.each(broken)("turns %s into an Error rejection", async (_, respond, message) => {
    const transport = createHttpTransport({ fetch: respond as unknown as typeof fetch });
    const rejection = await transport.invoke("list_personas", {}).catch((e: unknown) => e);
    expect(rejection).toBeInstanceOf(Error);
    expect((rejection as Error).message).toMatch(message);
  });

  it("sends a byte body raw, framed after the arguments' JSON and its length", async () => {
    const requests: RequestInit[] = [];
    const fetch = async (_: RequestInfo | URL, init?: RequestInit) => {
      requests.push(init!);
      return new Response('{"status":"ok","data":null}');
    };
    const args = { files: [{ path: "images/é/a.png", size: 3 }] };
    const body = [new Uint8Array([0, 255]), new Uint8Array([7])];
    await createHttpTransport({ fetch: fetch as typeof globalThis.fetch }).invoke("plugin:fs|write_files", args, body);
    expect(requests[0]!.headers).toEqual({ "Content-Type": "application/octet-stream" });
    const framed = requests[0]!.body as Uint8Array;
    const length = new DataView(framed.buffer, framed.byteOffset).getUint32(0);
    expect(JSON.parse(new TextDecoder().decode(framed.subarray(4, 4 + length)))).toEqual(args);
    expect([...framed.subarray(4 + length)]).toEqual([0, 255, 7]);
  });

  it("rejects arguments JSON cannot carry with an Error", async () => {
    const transport = createHttpTransport({ fetch: devserverFetch(backEnd).fetch });
    await expect(transport.invoke("x", { n: 1n })).rejects.toBeInstanceOf(TypeError);
  });
});

describe("HTTP transport events (Server-Sent Events)", () => {
  const setup = () => {
    const server = devserverFetch(backEnd);
    const transport = createHttpTransport({ fetch: server.fetch, EventSource: FakeEventSource as never });
    return { server, transport };
  };

  it("registers a subscription only once the stream is open, then delivers named events", async () => {
    const { server, transport } = setup();
    const got: ShellEvent[] = [];
    const pending = transport.listen("sync-close-requested", (e) => got.push(e));
    await nextTurn();
    expect(server.calls).toEqual([]);
    const source = FakeEventSource.latest();
    expect(source.url).toBe("/events");
    source.open();
    await pending;
    expect(server.calls).toEqual([["plugin:event|listen", { event: "sync-close-requested", target: { kind: "Any" }, handler: 0 }]]);
    source.send("sync-close-requested", "null");
    source.send("other-event", '{"x":1}');
    expect(got).toEqual([{ event: "sync-close-requested", payload: null }]);
  });

  it("shares one stream, and unlisten stops delivery and tells the shell once", async () => {
    const { server, transport } = setup();
    const got: string[] = [];
    const first = transport.listen("a", (e) => got.push(`a:${JSON.stringify(e.payload)}`));
    FakeEventSource.latest().open();
    const endA = await first;
    const endB = await transport.listen("b", (e) => got.push(`b:${JSON.stringify(e.payload)}`));
    expect(FakeEventSource.instances).toHaveLength(1);
    const source = FakeEventSource.latest();
    source.send("a", "1");
    source.send("b", "2");
    await endA();
    await endA();
    source.send("a", "3");
    source.send("b", "4");
    expect(got).toEqual(["a:1", "b:2", "b:4"]);
    const unlistens = server.calls.filter(([c]) => c === "plugin:event|unlisten");
    expect(unlistens).toEqual([["plugin:event|unlisten", { event: "a", eventId: 100 }]]);
    await endB();
  });

  it("rejects with an Error when the stream cannot open, and tries a new stream next time", async () => {
    const { transport } = setup();
    const first = transport.listen("a", () => {});
    FakeEventSource.latest().fail();
    await expect(first).rejects.toThrow("/events could not be opened");
    expect(FakeEventSource.latest().closed).toBe(true);
    const second = transport.listen("a", () => {});
    expect(FakeEventSource.instances).toHaveLength(2);
    FakeEventSource.latest().open();
    await expect(second).resolves.toBeTypeOf("function");
  });

  it("skips a payload that is not JSON and says so on the console", async () => {
    const { transport } = setup();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: unknown[] = [];
    const pending = transport.listen("a", (e) => got.push(e.payload));
    FakeEventSource.latest().open();
    await pending;
    FakeEventSource.latest().send("a", "{broken");
    FakeEventSource.latest().send("a", '{"ok":true}');
    expect(got).toEqual([{ ok: true }]);
    expect(error).toHaveBeenCalledOnce();
  });

  it("keeps delivering when one listener throws, and the error still surfaces", async () => {
    const { transport } = setup();
    const got: number[] = [];
    const pending = transport.listen("a", () => {
      throw new Error("listener failed");
    });
    FakeEventSource.latest().open();
    await pending;
    await transport.listen("a", (e) => got.push(e.payload as number));
    vi.useFakeTimers();
    FakeEventSource.latest().send("a", "7");
    expect(got).toEqual([7]);
    expect(() => vi.runAllTimers()).toThrow("listener failed");
  });

  it("fails a subscription with an Error when the page has no EventSource", async () => {
    const transport = createHttpTransport({ fetch: devserverFetch(backEnd).fetch });
    await expect(transport.listen("a", () => {})).rejects.toThrow("no EventSource");
  });
});

describe("WebKit transport (script message with reply)", () => {
  it("posts {cmd, args} and resolves with ok", async () => {
    const shell = shellPostMessage(backEnd);
    const transport = createWebKitTransport(shell.postMessage);
    await expect(transport.invoke("get_app_setting", { key: "theme" })).resolves.toBe("dark");
    expect(shell.messages).toEqual([{ cmd: "get_app_setting", args: { key: "theme" } }]);
  });

  it("rejects with the plain error text of err", async () => {
    const transport = createWebKitTransport(shellPostMessage(backEnd).postMessage);
    const rejection = await transport.invoke("delete_persona", { id: "p9" }).catch((e: unknown) => e);
    expect(rejection).toBe("not found: persona p9");
  });

  it.each([
    ["an answer", '{"ok":{"a":[1,"x"]}}', { a: [1, "x"] }],
    ["an error", '{"err":"invalid input: x"}', "invalid input: x"],
  ])("reads %s the shell sends as the envelope's JSON text", async (_, text, expected) => {
    const transport = createWebKitTransport(async () => text);
    const outcome = await transport.invoke("get_app_setting", { key: "theme" }).catch((e: unknown) => e);
    expect(outcome).toEqual(expected);
  });

  it("sends a byte body as one base64 text beside {cmd, args}", async () => {
    const shell = shellPostMessage(() => null);
    const transport = createWebKitTransport(shell.postMessage);
    const args = { files: [{ path: "images/a/a.png", size: 3 }] };
    await transport.invoke("plugin:fs|write_files", args, [new Uint8Array([0, 255]), new Uint8Array([7])]);
    await transport.invoke("plugin:fs|write_files", args, [new Uint8Array([4, 5, 6])]);
    expect(shell.messages).toEqual([
      { cmd: "plugin:fs|write_files", args, body: btoa("\x00\xff\x07") },
      { cmd: "plugin:fs|write_files", args, body: btoa("\x04\x05\x06") },
    ]);
  });

  it("decodes a bytes answer from base64", async () => {
    const transport = createWebKitTransport(async () => ({ ok: btoa("\x00\x01\xff"), bytes: true }));
    await expect(transport.invoke("plugin:fs|read_file", { path: "/x" })).resolves.toEqual(new Uint8Array([0, 1, 255]));
  });

  // The shell's own text for a bytes answer is taken apart as it stands; any other text is parsed.
  const bytesAnswers: Array<[string, string]> = [
    ["the shell's bytes answer", '{"ok":"AAH/","bytes":true}'],
    ["an envelope that only looks like one at its ends", '{"ok":"AAH/","note":"x","bytes":true}'],
    ["the same fields in another order", '{"bytes":true,"ok":"AAH/"}'],
  ];
  it.each(bytesAnswers)("answers %s as bytes, or as its base64 text when asked", async (_, text) => {
    const transport = createWebKitTransport(async () => text);
    await expect(transport.invoke("plugin:fs|read_file", { path: "/x" })).resolves.toEqual(new Uint8Array([0, 1, 255]));
    await expect(transport.invoke("plugin:fs|read_file", { path: "/x" }, undefined, "base64")).resolves.toBe("AAH/");
  });

  const faults: Array<[string, () => Promise<unknown>, string]> = [
    ["a reply with neither ok nor err", async () => ({}), "neither ok nor err"],
    ["a text reply that is not JSON", async () => "{ok", "could not be read"],
    ["no reply at all", async () => undefined, "neither ok nor err"],
    [
      "a message that cannot be sent",
      () => {
        throw new TypeError("could not be cloned");
      },
      "could not be cloned",
    ],
  ];
  it.each(faults)("turns %s into an Error rejection", async (_, post, message) => {
    const rejection = await createWebKitTransport(post)
      .invoke("list_personas", {})
      .catch((e: unknown) => e);
    expect(rejection).toBeInstanceOf(Error);
    expect((rejection as Error).message).toContain(message);
  });

  it("installs the hook through which the shell delivers events", async () => {
    const shell = shellPostMessage(backEnd);
    const host: BridgeHost = {};
    const transport = createWebKitTransport(shell.postMessage, host);
    const got: ShellEvent[] = [];
    const end = await transport.listen("source-image-thumbnail-ready", (e) => got.push(e));
    expect(shell.messages.at(-1)).toEqual({
      cmd: "plugin:event|listen",
      args: { event: "source-image-thumbnail-ready", target: { kind: "Any" }, handler: 0 },
    });
    const hook = host[NATIVE_BRIDGE_KEY] as NativeBridge;
    hook.emit("source-image-thumbnail-ready", { sourceImageId: "i1" });
    await end();
    hook.emit("source-image-thumbnail-ready", { sourceImageId: "i2" });
    expect(got).toEqual([{ event: "source-image-thumbnail-ready", payload: { sourceImageId: "i1" } }]);
    expect(shell.messages.at(-1)).toEqual({ cmd: "plugin:event|unlisten", args: { event: "source-image-thumbnail-ready", eventId: 100 } });
  });
});

describe("choosing the transport", () => {
  it("prefers the shell's own hook when it injected one", async () => {
    const bridge: NativeBridge = { invoke: vi.fn(async () => "from shim"), listen: vi.fn(), emit: vi.fn() };
    const handler = { postMessage: vi.fn() };
    const transport = detectTransport({ [NATIVE_BRIDGE_KEY]: bridge, webkit: { messageHandlers: { ipc: handler } } });
    await expect(transport.invoke("list_personas", {})).resolves.toBe("from shim");
    expect(bridge.invoke).toHaveBeenCalledWith("list_personas", {});
    expect(handler.postMessage).not.toHaveBeenCalled();
  });

  it("speaks to the script message handler, called as its method, when there is no hook", async () => {
    const handler = {
      postMessage(this: unknown, message: unknown) {
        return Promise.resolve({ ok: [this === handler, message] });
      },
    };
    const host: BridgeHost = { webkit: { messageHandlers: { ipc: handler } }, fetch: vi.fn() as never };
    const transport = detectTransport(host);
    expect(transport.kind).toBe("webkit");
    await expect(transport.invoke("list_personas", {})).resolves.toEqual([true, { cmd: "list_personas", args: {} }]);
    expect(host.fetch).not.toHaveBeenCalled();
    expect(host[NATIVE_BRIDGE_KEY]).toBeDefined();
  });

  it("uses HTTP on the page's origin elsewhere", async () => {
    const server = devserverFetch(backEnd);
    const transport = detectTransport({ fetch: server.fetch });
    expect(transport.kind).toBe("http");
    await transport.invoke("list_personas", {});
    expect(server.requests[0].url).toBe("/invoke/list_personas");
  });

  it("without any bridge, calls reject with an Error", async () => {
    const transport = detectTransport({});
    await expect(transport.invoke("list_personas", {})).rejects.toThrow("no bridge");
    await expect(transport.listen("a", () => {})).rejects.toThrow("no bridge");
  });

  it("invoke sends an empty object when no arguments are given", async () => {
    const server = devserverFetch(backEnd);
    setTransport(createHttpTransport({ fetch: server.fetch }));
    await invoke("list_personas");
    expect(server.requests[0].init?.body).toBe("{}");
  });
});

describe("arguments already written as JSON text", () => {
  const argsJson = new TextEncoder().encode('{"key":"th\u00e9me \\"q\\" \\ud83d","value":"\u65e5"}');
  const args = JSON.parse(new TextDecoder().decode(argsJson)) as Record<string, unknown>;

  it("go over HTTP as the request's body, byte for byte", async () => {
    const requests: RequestInit[] = [];
    const fetch = async (_: RequestInfo | URL, init?: RequestInit) => {
      requests.push(init!);
      return new Response('{"status":"ok","data":"saved"}');
    };
    setTransport(createHttpTransport({ fetch: fetch as typeof globalThis.fetch }));
    await expect(invokeJson("save_export_file", argsJson)).resolves.toBe("saved");
    expect(requests[0]!.headers).toEqual({ "Content-Type": "application/json" });
    expect(requests[0]!.body).toBe(argsJson);
  });

  it("go to the shell as one text that stands for the arguments, and its error text comes back as it is", async () => {
    const sent: unknown[] = [];
    setTransport(
      createWebKitTransport(async (message) => {
        sent.push(message);
        return '{"err":"invalid path: export target is a folder"}';
      }),
    );
    await expect(invokeJson("save_export_file", argsJson)).rejects.toBe("invalid path: export target is a folder");
    expect(sent).toEqual([{ cmd: "save_export_file", args: {}, argsJson: new TextDecoder().decode(argsJson) }]);
  });

  it("reach a transport without a way of its own as the arguments they stand for", async () => {
    const shell = shellPostMessage(backEnd);
    const webkit = createWebKitTransport(shell.postMessage);
    setTransport({ kind: "webkit", invoke: webkit.invoke, listen: webkit.listen, convertFileSrc: webkit.convertFileSrc });
    await expect(invokeJson("save_export_file", argsJson)).resolves.toEqual({ command: "save_export_file", args });
  });
});

describe("well-formed text in every call", () => {
  const broken = {
    sourceImageId: "img",
    chunks: [{ category: "SUBJECT", textEn: "red dress, \ud83d", tags: ["\ude00x", "ok \ud83d\ude00"] }],
    note: "\ud800\ud800",
    count: 3,
    flag: null,
  };
  const mended = {
    sourceImageId: "img",
    chunks: [{ category: "SUBJECT", textEn: "red dress, \ufffd", tags: ["\ufffdx", "ok \ud83d\ude00"] }],
    note: "\ufffd\ufffd",
    count: 3,
    flag: null,
  };

  it("sends half of a surrogate pair as U+FFFD and keeps whole pairs, over HTTP", async () => {
    const server = devserverFetch(backEnd);
    setTransport(createHttpTransport({ fetch: server.fetch }));
    await invoke("save_prompt_chunks", broken);
    const body = server.requests[0].init?.body as string;
    expect(body).not.toMatch(/\\ud[89ab]/i);
    expect(JSON.parse(body)).toEqual(mended);
  });

  it("does the same on the shell's bridge, and leaves the caller's arguments as they were", async () => {
    const shell = shellPostMessage(backEnd);
    setTransport(createWebKitTransport(shell.postMessage));
    const before = structuredClone(broken);
    await invoke("save_prompt_chunks", broken);
    expect(shell.messages[0]?.args).toEqual(mended);
    expect(broken).toEqual(before);
  });
});

describe("convertFileSrc", () => {
  const path = "/home/u/.local/share/com.quillnook.app/images/a b/ü#1.png";
  const encoded = "%2Fhome%2Fu%2F.local%2Fshare%2Fcom.quillnook.app%2Fimages%2Fa%20b%2F%C3%BC%231.png";

  it.each<[string, () => void, string, string | undefined]>([
    [
      "the app's asset scheme",
      () => setTransport(createWebKitTransport(async () => ({ ok: null }))),
      `asset://localhost/${encoded}`,
      undefined,
    ],
    [
      "another scheme in the app",
      () => setTransport(createWebKitTransport(async () => ({ ok: null }))),
      `thumb://localhost/${encoded}`,
      "thumb",
    ],
    [
      "the devserver's asset path",
      () => setTransport(createHttpTransport({ fetch: devserverFetch(backEnd).fetch })),
      `/asset/${encoded}`,
      undefined,
    ],
  ])("builds %s", (_, install, expected, protocol) => {
    install();
    expect(protocol ? convertFileSrc(path, protocol) : convertFileSrc(path)).toBe(expected);
    expect(decodeURIComponent(expected.slice(expected.indexOf("%2F")))).toBe(path);
  });
});

describe("encodeBase64", () => {
  it("encodes what Node's own encoder does, across its 32 KiB slices, without a native encoder", () => {
    const bytes = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 7919) % 256);
    for (const sample of [new Uint8Array(0), bytes.subarray(0, 1), bytes.subarray(0, 0x8000), bytes]) {
      expect(encodeBase64(sample)).toBe(Buffer.from(sample).toString("base64"));
    }
  });
});
