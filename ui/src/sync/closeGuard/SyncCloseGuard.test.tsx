import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { shellPostMessage } from "../../ipc/testing/pageBridges";
import { createWebKitTransport, setTransport } from "../../ipc/transport";
import { renderInApp } from "../../testing/renderInApp";
import { RunRegistry } from "../run/runRegistry";
import { SyncCloseGuard } from "./SyncCloseGuard";

function installShell(failInProgress = false) {
  const { postMessage, messages } = shellPostMessage((command) => {
    if (command === "set_sync_in_progress" && failInProgress) throw "io error: gone";
    return null;
  });
  const transport = createWebKitTransport(postMessage);
  setTransport(transport);
  const calls = (command: string) => messages.filter((message) => message.cmd === command).map((message) => message.args);
  return { transport, calls };
}

describe("the sync close guard", () => {
  it("keeps the back end's flag true until the last of two providers' runs has ended", async () => {
    const shell = installShell();
    const registry = new RunRegistry();
    renderInApp(<SyncCloseGuard registry={registry} />);
    const flags = () => shell.calls("set_sync_in_progress").map((args) => args.active);
    act(() => {
      registry.begin("google_drive");
      registry.begin("onedrive");
    });
    act(() => registry.end("google_drive"));
    expect(flags()).toEqual([false, true]);
    act(() => registry.end("onedrive"));
    expect(flags()).toEqual([false, true, false]);
  });

  it("asks on the held-back close with Keep going focused; Minimize and Quit do what they say", async () => {
    const shell = installShell();
    renderInApp(<SyncCloseGuard registry={new RunRegistry()} />);
    await waitFor(() => expect(shell.calls("plugin:event|listen")).toHaveLength(1));
    act(() => shell.transport.emit("sync-close-requested", null));
    const dialog = screen.getByRole("dialog", { name: "Sync in progress" });
    expect(dialog.textContent).toContain("Quit anyway?");
    expect(document.activeElement?.textContent).toBe("Keep going");
    fireEvent.click(screen.getByRole("button", { name: "Keep going" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    act(() => shell.transport.emit("sync-close-requested", null));
    fireEvent.click(screen.getByRole("button", { name: "Minimize and keep syncing" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shell.calls("plugin:window|minimize")).toHaveLength(1);

    act(() => shell.transport.emit("sync-close-requested", null));
    fireEvent.click(screen.getByRole("button", { name: "Quit" }));
    await waitFor(() => expect(shell.calls("quit_app")).toHaveLength(1));
  });

  it("logs a flag that could not be set and carries on", async () => {
    installShell(true);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    renderInApp(<SyncCloseGuard registry={new RunRegistry()} />);
    await waitFor(() => expect(logged).toHaveBeenCalledWith("setSyncInProgress failed", expect.anything()));
    logged.mockRestore();
  });
});
