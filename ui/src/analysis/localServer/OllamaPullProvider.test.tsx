import { act, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { OllamaPullProvider, useOllamaPull, type OllamaPullValue } from "./OllamaPullProvider";

const BASE = "http://127.0.0.1:11434";

/** A download answer whose body the test feeds; the request's abort signal ends it. */
function streamingFetch() {
  const streams: { push: (text: string) => void; end: () => void }[] = [];
  const fetchMock = vi.fn((_url: string, init?: RequestInit) => {
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
    init?.signal?.addEventListener("abort", () => controller.error(Object.assign(new Error("aborted"), { name: "AbortError" })));
    streams.push({ push: (text) => controller.enqueue(new TextEncoder().encode(text)), end: () => controller.close() });
    return Promise.resolve(new Response(body, { status: 200 }));
  });
  return { fetchMock, streams };
}

let backEnd: FakeBackEnd;
let pull: OllamaPullValue;
let renders = 0;

function Probe() {
  pull = useOllamaPull();
  renders += 1;
  const task = pull.tasks["qwen2.5vl:7b"];
  return <p data-testid="task">{task ? `${task.status} ${task.progress?.completed ?? ""}` : "none"}</p>;
}

const taskText = () => screen.getByTestId("task").textContent;

beforeEach(() => {
  backEnd = installFakeBackEnd();
  renders = 0;
});
afterEach(() => vi.unstubAllGlobals());

function mount() {
  const { fetchMock, streams } = streamingFetch();
  vi.stubGlobal("fetch", fetchMock);
  const view = renderInApp(<Probe />, { wrapper: OllamaPullProvider });
  return { fetchMock, streams, view };
}

describe("OllamaPullProvider", () => {
  it("starts a download once, redraws at most once a frame, and selects the model when it completes", async () => {
    const { fetchMock, streams } = mount();
    act(() => {
      pull.startPull("qwen2.5vl:7b", BASE);
      pull.startPull("qwen2.5vl:7b", BASE);
    });
    expect(fetchMock).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(taskText()).toBe("pulling "));
    // Frames come when the test says: twenty lines in twenty separate tasks, then one frame.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const before = renders;
    for (let i = 1; i <= 20; i += 1) {
      await act(async () => {
        streams[0]!.push(JSON.stringify({ status: "downloading", total: 20, completed: i }) + "\n");
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
    }
    expect([renders - before, frames.length]).toEqual([0, 1]);
    act(() => frames.shift()!(0));
    expect(taskText()).toBe("pulling 20");
    expect(renders - before).toBe(1);
    await act(async () => {
      streams[0]!.push('{"status":"success"}\n');
      streams[0]!.end();
    });
    await waitFor(() => expect(taskText()).toBe("completed "));
    expect(backEnd.settings.get("ollama_model")).toBe("qwen2.5vl:7b");
  });

  it("writes the translation model after a translation download", async () => {
    const { streams } = mount();
    act(() => pull.startPull("qwen2.5vl:7b", BASE, "translation"));
    await act(async () => {
      streams[0]!.push('{"status":"success"}\n');
      streams[0]!.end();
    });
    await waitFor(() => expect(taskText()).toBe("completed "));
    expect(callsOf(backEnd, "set_app_setting")).toEqual([{ key: "ollama_translation_model", value: "qwen2.5vl:7b" }]);
  });

  it("shows a failed download as an error toast in the language's words, and a cancelled one silently", async () => {
    const { streams } = mount();
    act(() => pull.startPull("qwen2.5vl:7b", BASE));
    await act(async () => {
      streams[0]!.push('{"error":"pull model manifest: file does not exist"}\n');
    });
    await waitFor(() => expect(taskText()).toBe("error "));
    expect(screen.getByText("This model isn't in the Ollama library. Check that the model name (tag) is right.")).toBeTruthy();
    expect(pull.tasks["qwen2.5vl:7b"]!.errorMessage).toBe(
      "This model isn't in the Ollama library. Check that the model name (tag) is right.",
    );

    act(() => pull.startPull("qwen2.5vl:7b", BASE));
    await waitFor(() => expect(taskText()).toBe("pulling "));
    act(() => pull.cancelPull("qwen2.5vl:7b"));
    await waitFor(() => expect(taskText()).toBe("cancelled "));
    expect(backEnd.settings.has("ollama_model")).toBe(false);
  });

  it("aborts every running download when the page is hidden", async () => {
    const { fetchMock } = mount();
    act(() => {
      pull.startPull("qwen2.5vl:7b", BASE);
      pull.startPull("moondream:latest", BASE);
    });
    act(() => void window.dispatchEvent(new Event("pagehide")));
    await waitFor(() => expect(pull.tasks["moondream:latest"]?.status).toBe("cancelled"));
    expect(taskText()).toBe("cancelled ");
    expect(fetchMock.mock.calls.every(([, init]) => (init as RequestInit).signal?.aborted)).toBe(true);
  });

  it("refuses use outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderInApp(<Probe />)).toThrow("useOllamaPull() must be used within an OllamaPullProvider");
  });
});
