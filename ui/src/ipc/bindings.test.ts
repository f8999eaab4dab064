// @vitest-environment node
import { describe, expect, it } from "vitest";
import { COMMAND_NAMES, createCommands, type Result } from "./bindings";

function recorder() {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const invoke = async (command: string, args: Record<string, unknown>) => {
    calls.push([command, args]);
    return command === "unlock_secure_storage" ? "unlocked" : null;
  };
  const wrap = async <T>(p: Promise<T>): Promise<Result<T, string>> => ({ status: "ok", data: await p });
  return { calls, commands: createCommands(invoke, wrap) };
}

describe("generated command client", () => {
  it("has one method per command, in registration order", () => {
    const { commands } = recorder();
    expect(COMMAND_NAMES).toHaveLength(112);
    expect(new Set(COMMAND_NAMES).size).toBe(112);
    const camel = COMMAND_NAMES.map((n) => n.replace(/_([a-z0-9])/g, (_, c: string) => c.toUpperCase()));
    expect(Object.keys(commands)).toEqual(camel);
  });

  it("sends positional arguments under their camelCase keys, null as null", async () => {
    const { calls, commands } = recorder();
    await commands.importSourceImage("/a.png", null, "imp-1");
    await commands.getCooccurringTags("cat", null, 0);
    expect(calls).toEqual([
      ["import_source_image", { sourcePath: "/a.png", initialPersonaId: null, importId: "imp-1" }],
      ["get_cooccurring_tags", { tagKey: "cat", personaId: null, limit: 0 }],
    ]);
  });

  it("wraps fallible commands and leaves the six others raw", async () => {
    const { commands } = recorder();
    await expect(commands.getAppSetting("k")).resolves.toEqual({ status: "ok", data: null });
    await expect(commands.unlockSecureStorage()).resolves.toBe("unlocked");
    await expect(commands.devLog("x")).resolves.toBeNull();
  });
});
