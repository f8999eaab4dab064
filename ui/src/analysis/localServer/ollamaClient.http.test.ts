// @vitest-environment node
// The local server's client against the model-servers stand-in: downloads split anywhere, the
// endings of a download, and the lists.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pullStream, start, type ModelServersStandin } from "../../../e2e/standins/modelServers";
import { en } from "../../i18n/tables/en";
import { MAX_STREAM_LINE_CHARS } from "../providers/responseLimits";
import {
  createIdleUnloader,
  describePullError,
  fetchOllamaStatus,
  JsonLineSplitter,
  listOllamaModels,
  pullOllamaModel,
  resolveInstalledOllamaModel,
  unloadOllamaModel,
  type OllamaPullProgress,
} from "./ollamaClient";

let standin: ModelServersStandin;
beforeEach(async () => {
  standin = await start();
});
afterEach(() => standin.stop());

async function pull(): Promise<{ lines: OllamaPullProgress[]; error?: Error }> {
  const lines: OllamaPullProgress[] = [];
  try {
    await pullOllamaModel(standin.base("ollama"), "qwen2.5vl:7b", (line) => lines.push(line));
    return { lines };
  } catch (error) {
    return { lines, error: error as Error };
  }
}

describe("pullOllamaModel", () => {
  it("reads lines split mid-line and mid-character, skipping blank and unreadable ones", async () => {
    const lines = [
      { status: "pulling manifest" },
      "",
      "not json",
      { status: "téléchargement ✓", total: 100, completed: 40 },
      { digest: "no status" },
      { status: "success" },
    ];
    const text = lines.map((line) => (typeof line === "string" ? line : JSON.stringify(line))).join("\n");
    const accent = Buffer.byteLength(text.slice(0, text.indexOf("é"))) + 1;
    standin.pullChunks = pullStream(lines, [5, accent, Buffer.byteLength(text.slice(0, text.indexOf("✓"))) + 2]);
    expect(standin.pullChunks.length).toBeGreaterThan(3);
    const { lines: seen, error } = await pull();
    expect(error).toBeUndefined();
    expect(seen).toEqual([
      { status: "pulling manifest" },
      { status: "téléchargement ✓", total: 100, completed: 40 },
      { status: "success" },
    ]);
    expect(standin.log.at(-1)).toMatchObject({ method: "POST", path: "/api/pull", body: { name: "qwen2.5vl:7b", stream: true } });
  });

  it.each([
    [
      "an error line ends it with its text",
      [{ status: "pulling manifest" }, { error: "pull model manifest: file does not exist" }],
      "pull model manifest: file does not exist",
    ],
    [
      "a last status other than success",
      [{ status: "pulling manifest" }, { status: "downloading" }],
      'Ollama pull ended unexpectedly (last status: "downloading").',
    ],
    ["no status at all", ["", "{}"], "Ollama pull ended unexpectedly with no status reported."],
    ["a final line without its line break", ['{"status":"success"}'], null],
  ])("%s", async (_name, lines, message) => {
    standin.pullChunks = message === null ? [Buffer.from(lines[0] as string)] : pullStream(lines);
    const { error } = await pull();
    expect(error?.message ?? null).toBe(message);
  });

  it("fails clearly on a line over 1 MiB and on a refused answer", async () => {
    standin.pullChunks = [Buffer.from(`{"status":"${"x".repeat(MAX_STREAM_LINE_CHARS)}`)];
    expect((await pull()).error?.message).toBe("A line of the server's stream is larger than 1 MiB");
    standin.fail("ollama pull", { status: 500 });
    expect((await pull()).error?.message).toBe("Ollama /api/pull returned 500");
  });

  it("names the server's own reason for a refused download", async () => {
    standin.fail("ollama pull", { status: 400, body: { error: "invalid model name" } });
    const { error } = await pull();
    expect(error?.message).toBe("Ollama /api/pull returned 400: invalid model name");
    expect(describePullError(error, en.ollamaPull)).toBe("Ollama /api/pull returned 400: invalid model name");
  });
});

describe("the lists and the status", () => {
  it("lists installed models and resolves a saved name to the installed tag", async () => {
    standin.models.ollama = [{ name: "qwen2.5vl:7b", size: 6e9 }];
    expect(await listOllamaModels(`${standin.base("ollama")}/`)).toEqual([
      { name: "qwen2.5vl:7b", sizeBytes: 6e9, digest: "d", modifiedAt: "", family: "qwen25vl" },
    ]);
    expect(await resolveInstalledOllamaModel(standin.base("ollama"), "qwen2.5vl")).toBe("qwen2.5vl:7b");
    standin.fail("ollama tags", { status: 404 });
    await expect(listOllamaModels(standin.base("ollama"))).rejects.toThrow("Ollama /api/tags returned 404");
    standin.fail("ollama tags", { status: 500 });
    expect(await resolveInstalledOllamaModel(standin.base("ollama"), "qwen2.5vl")).toBe("qwen2.5vl");
  });

  it("reads the status as running with its version, and as not running otherwise", async () => {
    expect(await fetchOllamaStatus(standin.base("ollama"))).toEqual({ running: true, version: "0.7.1" });
    standin.fail("ollama version", { status: 500 });
    expect(await fetchOllamaStatus(standin.base("ollama"))).toEqual({ running: false });
    expect(await fetchOllamaStatus(standin.url.replace("http://", ""))).toEqual({ running: false });
    const before = standin.log.length;
    const url = standin.url;
    await standin.stop();
    expect(await fetchOllamaStatus(`${url}/ollama`)).toEqual({ running: false });
    standin = await start();
    expect(before).toBe(2);
  });

  it("unloads only a loaded model and answers false for anything else", async () => {
    expect(await unloadOllamaModel(standin.base("ollama"), "qwen2.5vl:7b")).toBe(false);
    expect(standin.log.map((entry) => entry.path)).toEqual(["/api/ps"]);
  });
});

describe("helpers", () => {
  const texts = { diskSpace: "disk", modelNotFound: "missing", connectionLost: "lost" };
  it.each([
    ["write /x: no space left on device", "disk"],
    ["pull model manifest: file does not exist", "missing"],
    ["manifest for foo Not Found", "missing"],
    ["Failed to fetch", "lost"],
    ["something odd", "something odd"],
  ])("describePullError(%s) = %s", (message, text) => {
    expect(describePullError(new Error(message), texts)).toBe(text);
  });

  it("splits a stream into lines however its chunks fall", () => {
    const lines: string[] = [];
    const splitter = new JsonLineSplitter((line) => lines.push(line));
    const bytes = Buffer.from("a\nbé\n\nc");
    for (const byte of bytes) splitter.push(Uint8Array.of(byte));
    splitter.end();
    expect(lines).toEqual(["a", "bé", "", "c"]);
  });

  it("unloads after the idle delay unless work comes back", async () => {
    vi.useFakeTimers();
    try {
      const unload = vi.fn(() => Promise.reject(new Error("ignored")));
      const idle = createIdleUnloader(unload);
      idle.schedule();
      await vi.advanceTimersByTimeAsync(59_000);
      idle.schedule();
      await vi.advanceTimersByTimeAsync(59_000);
      idle.cancel();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(unload).not.toHaveBeenCalled();
      idle.schedule();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(unload).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
