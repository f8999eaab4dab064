import { screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, it } from "vitest";
import { callsOf, installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { renderInApp } from "../../testing/renderInApp";
import AnalysisUsageScreen from "./AnalysisUsageScreen";

let backEnd: FakeBackEnd;

beforeEach(() => {
  backEnd = installFakeBackEnd();
  backEnd.answers.set("get_token_usage_feature_breakdown", () => [{ feature: "decompose", totalCalls: 3, totalTokens: 300 }]);
  backEnd.answers.set("get_token_usage_by_model", () => []);
  backEnd.answers.set("list_recent_token_usage", () => []);
});

it("shows a failed summary's message with a way to try again, instead of loading for good", async () => {
  let broken = true;
  backEnd.answers.set("get_token_usage_summary", () => {
    if (broken) throw "database error: database disk image is malformed";
    return { totalCalls: 3, totalPromptTokens: 200, totalCompletionTokens: 100, totalTokens: 300, avgDurationMs: 0 };
  });
  renderInApp(<AnalysisUsageScreen />);
  const alert = await screen.findByRole("alert");
  expect(alert.textContent).toContain("Couldn't load usage: The database couldn't be read or written. Try again in a moment.");
  expect(screen.queryByText("Loading usage…")).toBeNull();
  expect(screen.queryByRole("button", { name: "Clear history" })).toBeNull();

  broken = false;
  await userEvent.click(screen.getByRole("button", { name: "Try again" }));
  await screen.findByText("In: 200 / Out: 100");
  expect(screen.queryByRole("alert")).toBeNull();
  expect(callsOf(backEnd, "get_token_usage_summary")).toHaveLength(2);
  screen.getByRole("button", { name: "Clear history" });
});
