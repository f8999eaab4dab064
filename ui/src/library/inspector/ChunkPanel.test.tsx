import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { storedChunk } from "../../analysis/testing/promptChunks";
import { AnalysisErrorBox } from "../../analysis/queue/AnalysisErrorBox";
import { DecomposeQueueContext, useDecomposeQueue, type AnalysisTask } from "../analysisQueue";
import { ChunkPanel } from "./ChunkPanel";
import { FIRST_CHIPS } from "./ChunkEditor";

// Counts each time a tag chip is drawn, so that a test can say how much a step redrew.
const chipRenders = vi.hoisted(() => ({ count: 0 }));
vi.mock("../tagChips", async (original) => {
  const actual = await original<typeof import("../tagChips")>();
  return {
    ...actual,
    TagChip: (props: Parameters<typeof actual.TagChip>[0]) => {
      chipRenders.count += 1;
      return actual.TagChip(props);
    },
  };
});

let backEnd: FakeBackEnd;

beforeEach(() => {
  backEnd = installFakeBackEnd();
  backEnd.answers.set("list_prompt_chunks", () => []);
  backEnd.answers.set("get_latest_token_usage_for_image", () => null);
});

function renderPanel(task: AnalysisTask | null, provider = "gemini") {
  const enqueueDecompose = vi.fn(() => Promise.resolve());
  function WithTask({ children }: { children: ReactNode }) {
    const idle = useDecomposeQueue();
    return (
      <DecomposeQueueContext.Provider
        value={{ ...idle, available: true, tasks: task ? { img: task } : {}, enqueueDecompose, ErrorBox: AnalysisErrorBox }}
      >
        {children}
      </DecomposeQueueContext.Provider>
    );
  }
  renderInApp(<ChunkPanel sourceImageId="img" imagePath="/data/images/img/img.png" provider={provider} onTagClick={() => {}} />, {
    wrapper: WithTask,
  });
  return enqueueDecompose;
}

describe("the analysis error box", () => {
  it("names a connection failure by its kind, offers Auto for a pinned model, and retries", async () => {
    backEnd.settings.set("gemini_model", "gemini-pinned-1");
    const enqueue = renderPanel({
      status: "error",
      errorMessage: "Service Unavailable",
      connectionError: { kind: "overloaded", detail: "HTTP 503 <- overloaded" },
    });
    const box = await screen.findByRole("alert");
    expect(box.textContent).toContain("The AI service is overloaded right now.");
    expect(box.textContent).toContain("HTTP 503 <- overloaded");
    await userEvent.click(await screen.findByRole("button", { name: "Switch to Auto" }));
    await screen.findByText("Switched to Auto. Try again.");
    expect(callsOf(backEnd, "set_app_setting")).toEqual([{ key: "gemini_model", value: "auto" }]);
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(enqueue).toHaveBeenCalledWith({
      sourceImageId: "img",
      imagePath: "/data/images/img/img.png",
      provider: "gemini",
      mode: "replace",
    });
  });

  it.each([
    ["a failure Auto would not survive", "gemini", { kind: "auth" as const, detail: "401" }, "Invalid API Key or unauthorized access."],
    ["a local server", "ollama", { kind: "overloaded" as const, detail: "503" }, "The AI service is overloaded"],
    ["a failure that is no connection error", "gemini", null, "model answered nonsense"],
  ])("offers no tip for %s", async (_name, provider, connectionError, summary) => {
    backEnd.settings.set(`${provider}_model`, "pinned");
    renderPanel({ status: "error", errorMessage: "model answered nonsense", connectionError }, provider);
    expect((await screen.findByRole("alert")).textContent).toContain(summary);
    // Once the model setting has loaded (the tip waits for it) and every answer is on screen.
    await waitFor(() => expect(callsOf(backEnd, "list_prompt_chunks").length).toBeGreaterThan(0));
    await backEnd.settled();
    expect(screen.queryByRole("button", { name: "Switch to Auto" })).toBeNull();
  });
});

describe("a chunk edit the store refuses", () => {
  it("keeps the text open on the user's words with the store's reason, saves it once fixed, and Escape keeps the stored text", async () => {
    let stored = "1woman";
    backEnd.answers.set("list_prompt_chunks", () => [storedChunk("c", "SUBJECT", stored)]);
    const refusal = `invalid input: the tag "${"x".repeat(24)}…" is longer than 200 characters`;
    backEnd.answers.set("update_prompt_chunk", (args) => {
      if ((args.textEn as string).includes("x".repeat(201))) throw refusal;
      stored = args.textEn as string;
      return null;
    });
    const user = userEvent.setup();
    renderPanel(null);
    await user.click(await screen.findByRole("button", { name: "Edit Subject text" }));
    const field = screen.getByRole("textbox", { name: "Subject text" });
    const refused = `1woman, ${"x".repeat(201)}`;
    await user.clear(field);
    await user.click(field);
    await user.paste(refused);
    await user.tab();

    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(`Couldn't save this text (${refusal}). Edit it and try again, or press Esc to keep the saved text.`);
    expect(screen.getByRole("textbox", { name: "Subject text" })).toHaveProperty("value", refused);
    expect(stored).toBe("1woman");

    const again = screen.getByRole("textbox", { name: "Subject text" });
    await user.clear(again);
    await user.paste("1woman, smile");
    await user.tab();
    await screen.findByText("smile");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(stored).toBe("1woman, smile");

    await user.click(screen.getByRole("button", { name: "Edit Subject text" }));
    await user.type(screen.getByRole("textbox", { name: "Subject text" }), ", freckles");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(callsOf(backEnd, "update_prompt_chunk").map((call) => call.textEn)).toEqual([refused, "1woman, smile"]);
    expect(screen.getByText("smile")).toBeTruthy();
    expect(screen.queryByText("freckles")).toBeNull();
  });
});

describe("a full chunk of short tags", () => {
  it("renders a first screenful of chips, and the rest frame by frame once asked", async () => {
    const tags = Array.from({ length: 500 }, (_, i) => `t${i}`);
    backEnd.answers.set("list_prompt_chunks", () => [storedChunk("c", "SUBJECT", tags.join(", "))]);
    renderPanel(null);
    const chips = () => document.querySelectorAll(".chunk-editor .tag-chip");
    const showAll = await screen.findByRole("button", { name: "Show all 500 tags" });
    expect(chips().length).toBe(FIRST_CHIPS);
    expect(FIRST_CHIPS).toBeLessThanOrEqual(200);
    expect(chips()[0]!.getAttribute("data-tag")).toBe("t0");
    await userEvent.click(showAll);
    await waitFor(() => expect(chips().length).toBe(500));
    expect(screen.queryByRole("button", { name: /^Show all/ })).toBeNull();
  });

  it("draws each chip about once while showing all, never every chip shown so far at each step", async () => {
    const tags = Array.from({ length: 1500 }, (_, i) => `t${i}`);
    backEnd.answers.set("list_prompt_chunks", () => [storedChunk("c", "SUBJECT", tags.join(", "))]);
    renderPanel(null);
    const showAll = await screen.findByRole("button", { name: "Show all 1,500 tags" });
    chipRenders.count = 0;
    await userEvent.click(showAll);
    await waitFor(() => expect(document.querySelectorAll(".chunk-editor .tag-chip").length).toBe(1500), { timeout: 30_000 });
    // Drawing every chip shown so far again at each step comes to several times the chunk.
    expect(chipRenders.count).toBeLessThan(2 * 1500);
  });
});
