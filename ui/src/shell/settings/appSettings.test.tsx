import { QueryClientProvider, type QueryClient } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../ipc/transport";
import { callsOf, installFakeBackEnd, testQueryClient, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { APP_SETTINGS, useAppSetting, useSetAppSetting, type SetAppSettingOptions } from "./appSettings";

let backEnd: FakeBackEnd;
let client: QueryClient;

beforeEach(() => {
  backEnd = installFakeBackEnd();
  client = testQueryClient();
});
afterEach(() => setTransport(null));

const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={client}>{children}</QueryClientProvider>;
const reads = (key: string) => callsOf(backEnd, "get_app_setting").filter((args) => args.key === key).length;

describe("useAppSetting", () => {
  it('reads the stored text under ["settings", key], null when never written', async () => {
    backEnd.settings.set(APP_SETTINGS.theme, "dark");
    const { result } = renderHook(() => ({ theme: useAppSetting(APP_SETTINGS.theme), accent: useAppSetting(APP_SETTINGS.accentColor) }), {
      wrapper,
    });
    await waitFor(() => expect(result.current.accent.isSuccess && result.current.theme.isSuccess).toBe(true));
    expect(result.current.theme.data).toBe("dark");
    expect(result.current.accent.data).toBeNull();
    expect(client.getQueryData(["settings", "theme"])).toBe("dark");
    expect(client.getQueryData(["settings", "accent_color"])).toBeNull();
  });

  it("hands a selected reading to its caller and keeps the stored text in the cache", async () => {
    backEnd.settings.set(APP_SETTINGS.errorReportingOptedIn, "true");
    const { result } = renderHook(() => useAppSetting(APP_SETTINGS.errorReportingOptedIn, { select: (stored) => stored === "true" }), {
      wrapper,
    });
    await waitFor(() => expect(result.current.data).toBe(true));
    expect(client.getQueryData(["settings", "error_reporting_opted_in"])).toBe("true");
  });

  it("asks nothing while disabled", async () => {
    const { result } = renderHook(() => useAppSetting("gemini_model", { enabled: false }), { wrapper });
    await act(() => Promise.resolve());
    expect(result.current.fetchStatus).toBe("idle");
    expect(reads("gemini_model")).toBe(0);
  });
});

describe("useSetAppSetting", () => {
  function renderPair<V extends string | boolean>(options: SetAppSettingOptions<V, string> = {}) {
    return renderHook(
      () => ({
        provider: useAppSetting(APP_SETTINGS.visionProvider),
        theme: useAppSetting(APP_SETTINGS.theme),
        set: useSetAppSetting<V, string>(APP_SETTINGS.visionProvider, options),
      }),
      { wrapper },
    );
  }

  it.each<[string, string | boolean, string]>([
    ["text as given", "openai", "openai"],
    ['true as "true"', true, "true"],
    ['false as "false"', false, "false"],
  ])("stores %s, then reads that setting again and no other", async (_, value, stored) => {
    const onStored = vi.fn();
    const { result } = renderPair({ onStored });
    await waitFor(() => expect(result.current.provider.isSuccess && result.current.theme.isSuccess).toBe(true));

    await act(() => result.current.set.mutateAsync(value));
    expect(callsOf(backEnd, "set_app_setting")).toEqual([{ key: "vision_provider", value: stored }]);
    expect(onStored).toHaveBeenCalledWith(value);
    // The write resolves only once its own setting has been read again.
    expect(reads("vision_provider")).toBe(2);
    await waitFor(() => expect(result.current.provider.data).toBe(stored));
    expect(reads("theme")).toBe(1);
  });

  it.each([
    ["reads nothing again after a failed write", false, 1],
    ["reads the setting again after a failed write when asked to", true, 2],
  ])("%s", async (_, rereadAfterFailure, readsAfter) => {
    backEnd.failingWrites.add(APP_SETTINGS.visionProvider);
    const onStored = vi.fn();
    const onFailed = vi.fn();
    const { result } = renderPair<string>({ onMutate: (value) => `before ${value}`, onStored, onFailed, rereadAfterFailure });
    await waitFor(() => expect(result.current.provider.isSuccess).toBe(true));

    await act(() => expect(result.current.set.mutateAsync("openai")).rejects.toThrow("disk I/O error"));
    expect(onStored).not.toHaveBeenCalled();
    expect(onFailed).toHaveBeenCalledWith("openai", "before openai");
    // A write settles only after any reading it asks for.
    expect(reads("vision_provider")).toBe(readsAfter);
    expect(reads("theme")).toBe(1);
  });
});
