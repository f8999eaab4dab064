import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderInApp } from "../../testing/renderInApp";
import { ConnectionTestButton } from "./ConnectionTestButton";
import type { ConnectionTestResult } from "./connectionTests";

function deferred() {
  let resolve!: (value: ConnectionTestResult | null) => void;
  const promise = new Promise<ConnectionTestResult | null>((done) => (resolve = done));
  return { promise, resolve };
}

describe("ConnectionTestButton", () => {
  it.each([
    [null, "status", "Enter a valid Base URL first."],
    [{ status: "ok" }, "status", "Connected to the server."],
    [{ status: "ok", missingModel: "llava" }, "status", "Connected, but the server doesn't list the model llava. Check the model name."],
    [{ status: "error", kind: "auth", detail: "HTTP 401" }, "alert", "Invalid API Key or unauthorized access."],
    [{ status: "error", kind: "other", detail: "boom" }, "alert", "The connection failed."],
  ] as const)("shows %j as a %s", async (result, role, text) => {
    const user = userEvent.setup();
    renderInApp(<ConnectionTestButton run={async () => result} />);
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    expect(await screen.findByRole(role)).toHaveProperty("textContent", expect.stringContaining(text));
  });

  it("reads Testing… while it runs, clears the last answer, and copies summary and detail", async () => {
    const user = userEvent.setup();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const pending = deferred();
    const run = vi
      .fn()
      .mockResolvedValueOnce({ status: "error", kind: "network", detail: "Failed to fetch" })
      .mockReturnValueOnce(pending.promise);
    renderInApp(<ConnectionTestButton run={run} />);
    await user.click(screen.getByRole("button", { name: "Test connection" }));
    await screen.findByRole("alert");
    expect(screen.getByText("Details")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Copy" }));
    expect(writeText).toHaveBeenCalledWith(
      "Cannot connect to the server. Please check your Base URL and ensure the server is running.\nFailed to fetch",
    );
    expect(await screen.findByRole("button", { name: "Copied" })).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Test connection" }));
    const testing = screen.getByRole("button", { name: "Testing…" });
    expect((testing as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => pending.resolve({ status: "ok" }));
    expect(await screen.findByText("Connected to the server.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();
  });
});
