import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { useIpcClientPage } from "../support/ipcClientPage";

const ipc = useIpcClientPage();

describe("the typed command client in Chromium against quillnook-devserver", () => {
  it("runs real commands through the generated client over HTTP", async () => {
    const result = await ipc.page.evaluate(async () => {
      const { commands, unwrapCommandResult, getTransport } = window.quillnookIpc!;
      const before = unwrapCommandResult(await commands.getAppSetting("e2e.theme"));
      const set = unwrapCommandResult(await commands.setAppSetting("e2e.theme", "light"));
      const after = await commands.getAppSetting("e2e.theme");
      unwrapCommandResult(await commands.deleteAppSetting("e2e.theme"));
      const gone = unwrapCommandResult(await commands.getAppSetting("e2e.theme"));
      return { transport: getTransport().kind, before, set, after, gone };
    });
    expect(result).toEqual({
      transport: "http",
      before: null,
      set: null,
      after: { status: "ok", data: "light" },
      gone: null,
    });
  });

  it("throws the back end's own error text from unwrapCommandResult, with no status change", async () => {
    const result = await ipc.page.evaluate(async () => {
      const { commands, unwrapCommandResult, SecureStorageUnlockStore } = window.quillnookIpc!;
      // The client neither checks nor converts arguments: the back end's reader refuses this one.
      const envelope = await commands.getAppSetting(null as unknown as string);
      let thrown: unknown;
      try {
        unwrapCommandResult(envelope);
      } catch (error) {
        thrown = error;
      }
      return {
        envelope,
        isError: thrown instanceof Error,
        message: (thrown as Error).message,
        status: SecureStorageUnlockStore.getSnapshot().status,
      };
    });
    const text = "invalid args `key` for command `get_app_setting`: invalid type: null, expected a string";
    expect(result).toEqual({ envelope: { status: "error", error: text }, isError: true, message: text, status: "unknown" });
  });

  it("gets the command layer's refusals as error envelopes", async () => {
    const result = await ipc.page.evaluate(async () => {
      const { invoke, wrapCommandResult } = window.quillnookIpc!;
      return {
        misspelledKey: await wrapCommandResult(invoke("get_source_image", { ID: "x" })),
        unknownCommand: await wrapCommandResult(invoke("no_such")),
      };
    });
    expect(result).toEqual({
      misspelledKey: {
        status: "error",
        error: "invalid args `id` for command `get_source_image`: command get_source_image missing required key id",
      },
      unknownCommand: { status: "error", error: "Command no_such not found" },
    });
  });

  it("builds image URLs that the devserver's asset handler serves, inside the scopes only", async () => {
    const folder = join(ipc.server.dataDir, "images", "a b");
    await mkdir(folder, { recursive: true });
    const inside = join(folder, "ü#1.png");
    await writeFile(inside, "not really a png");
    const outside = join(ipc.server.dataDir, "quillnook.db");
    const result = await ipc.page.evaluate(
      async ([inside, outside]) => {
        const { convertFileSrc } = window.quillnookIpc!;
        const get = async (path: string) => {
          const response = await fetch(convertFileSrc(path));
          return { url: convertFileSrc(path), status: response.status, body: response.ok ? await response.text() : "" };
        };
        return { inside: await get(inside), outside: await get(outside) };
      },
      [inside, outside],
    );
    expect(result.inside).toEqual({ url: `/asset/${encodeURIComponent(inside)}`, status: 200, body: "not really a png" });
    expect(result.outside.status).toBe(403);
  });
});
