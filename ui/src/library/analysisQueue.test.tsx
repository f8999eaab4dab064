import { act, render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AnalysisTaskStoreContext, useAnalysisTask, type AnalysisTask, type AnalysisTaskStore } from "./analysisQueue";

describe("useAnalysisTask", () => {
  it("renders again only the image whose task changed", () => {
    let tasks: Readonly<Record<string, AnalysisTask>> = {};
    const listeners = new Set<() => void>();
    const store: AnalysisTaskStore = {
      getTasks: () => tasks,
      subscribe: (listener) => {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    };
    // As the queue does: a new map, the other images' tasks kept as they were.
    const setTask = (id: string, task: AnalysisTask | null) =>
      act(() => {
        const next = { ...tasks };
        if (task) next[id] = task;
        else delete next[id];
        tasks = next;
        listeners.forEach((listener) => listener());
      });
    const renders: Record<string, number> = {};
    function Badge({ id }: { id: string }) {
      const task = useAnalysisTask(id);
      renders[id] = (renders[id] ?? 0) + 1;
      return <span data-testid={id}>{task?.status ?? "none"}</span>;
    }
    const { getByTestId } = render(
      <AnalysisTaskStoreContext.Provider value={store}>
        {["a", "b", "c"].map((id) => (
          <Badge key={id} id={id} />
        ))}
      </AnalysisTaskStoreContext.Provider>,
    );
    setTask("b", { status: "pending" });
    setTask("b", { status: "processing" });
    setTask("c", { status: "error", errorMessage: "offline" });
    setTask("b", null);
    expect(renders).toEqual({ a: 1, b: 4, c: 2 });
    expect(["a", "b", "c"].map((id) => getByTestId(id).textContent)).toEqual(["none", "none", "error"]);
  });
});
