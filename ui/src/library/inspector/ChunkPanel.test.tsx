import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import { AnalysisErrorBox } from "../../analysis/queue/AnalysisErrorBox";
import { DecomposeQueueContext, useDecomposeQueue, type AnalysisTask } from "../analysisQueue";
import { ChunkPanel } from "./ChunkPanel";

let backEnd: FakeBackEnd;

beforeEach(() => {
  backEnd = installFakeBackEnd();
  backEnd.answers.set("list_prompt_chunks", () => []);
  backEnd.answers.set("get_latest_token_usage_for_image", () => null);
});

function renderPanel(task: AnalysisTask, provider = "gemini") {
  const enqueueDecompose = vi.fn(() => Promise.resolve());
  function WithTask({ children }: { children: ReactNode }) {
    const idle = useDecomposeQueue();
    return (
      <DecomposeQueueContext.Provider
        value={{ ...idle, available: true, tasks: { img: task }, enqueueDecompose, ErrorBox: AnalysisErrorBox }}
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
    // Give the model setting time to load, as the tip would wait for it.
    await waitFor(() => expect(callsOf(backEnd, "list_prompt_chunks").length).toBeGreaterThan(0));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByRole("button", { name: "Switch to Auto" })).toBeNull();
  });
});
