import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { PromptChunk } from "../ipc";
import { devserverFetch, type Answer } from "../ipc/testing/pageBridges";
import { createHttpTransport, setTransport } from "../ipc/transport";
import {
  promptChunkKeys,
  useAllPromptChunks,
  useCreatePromptChunk,
  useDeletePromptChunk,
  usePersonaPromptChunks,
  usePromptChunks,
  useUpdatePromptChunk,
} from "./promptChunkQueries";

const chunk = (id: string, textEn = "cat"): PromptChunk => ({
  id,
  sourceImageId: "img-1",
  category: "SUBJECT",
  textEn,
  confidence: 1,
  createdAt: "2024-01-01 00:00:00",
  localUpdatedAt: "2024-01-01 00:00:00",
  isDeleted: false,
});

function backEnd(answer: Answer) {
  const server = devserverFetch(answer);
  setTransport(createHttpTransport({ fetch: server.fetch }));
  return server;
}

type Wrapper = (props: { children: ReactNode }) => ReactNode;

function setup(): { queryClient: QueryClient; wrapper: Wrapper } {
  const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
  return { queryClient, wrapper };
}

afterEach(() => setTransport(null));

describe("chunk queries", () => {
  it("read each list under its key with its command", async () => {
    const server = backEnd((command, args) => [chunk(`${command}:${JSON.stringify(args)}`)]);
    const { queryClient, wrapper } = setup();
    const image = renderHook(() => usePromptChunks("img-1"), { wrapper });
    const persona = renderHook(() => usePersonaPromptChunks("p-1"), { wrapper });
    const all = renderHook(() => useAllPromptChunks(), { wrapper });
    await waitFor(() => expect([image, persona, all].every((h) => h.result.current.isSuccess)).toBe(true));

    expect(queryClient.getQueryData(["prompt-chunks", "img-1"])).toEqual([chunk('list_prompt_chunks:{"sourceImageId":"img-1"}')]);
    expect(queryClient.getQueryData(["prompt-chunks", "by-persona", "p-1"])).toEqual([
      chunk('list_prompt_chunks_by_persona:{"personaId":"p-1"}'),
    ]);
    expect(queryClient.getQueryData(["prompt-chunks", "all-vault"])).toEqual([chunk("list_all_prompt_chunks:{}")]);
    expect(server.calls).toHaveLength(3);
  });

  it("stay idle while the image or persona id is empty", async () => {
    const server = backEnd(() => []);
    const { wrapper } = setup();
    const image = renderHook(() => usePromptChunks(""), { wrapper });
    const persona = renderHook(() => usePersonaPromptChunks(""), { wrapper });
    await server.settled();
    expect(image.result.current.fetchStatus).toBe("idle");
    expect(persona.result.current.fetchStatus).toBe("idle");
    expect(server.calls).toEqual([]);
  });

  it("fail with the back end's text unchanged", async () => {
    backEnd(() => {
      throw "database error: disk I/O error";
    });
    const { wrapper } = setup();
    const { result } = renderHook(() => usePromptChunks("img-1"), { wrapper });
    await waitFor(() => expect(result.current.isError).toBe(true));
    expect(result.current.error?.message).toBe("database error: disk I/O error");
  });
});

describe("chunk mutations", () => {
  // Every cached chunk read, the aggregates of the same family included, and one of another family.
  const CHUNK_KEYS = [
    promptChunkKeys.byImage("img-1"),
    promptChunkKeys.byPersona("p-1"),
    promptChunkKeys.allVault,
    ["prompt-chunks", "tag-catalog", null],
  ];

  function seeded() {
    const { queryClient, wrapper } = setup();
    for (const key of [...CHUNK_KEYS, ["source-images", null]]) queryClient.setQueryData(key, []);
    const stale = () => [...CHUNK_KEYS, ["source-images", null]].map((key) => queryClient.getQueryState(key)?.isInvalidated);
    return { wrapper, stale };
  }

  const cases = [
    {
      name: "update",
      command: "update_prompt_chunk",
      run: (wrapper: Wrapper) => {
        const { result } = renderHook(() => useUpdatePromptChunk(), { wrapper });
        return () => result.current.mutateAsync({ id: "c-1", textEn: "cat, tabby" });
      },
      args: { id: "c-1", textEn: "cat, tabby" },
      answer: chunk("c-1", "cat, tabby"),
    },
    {
      name: "create",
      command: "create_prompt_chunk",
      run: (wrapper: Wrapper) => {
        const { result } = renderHook(() => useCreatePromptChunk("img-1"), { wrapper });
        return () => result.current.mutateAsync({ category: "CUSTOM", textEn: "", confidence: 1 });
      },
      args: { sourceImageId: "img-1", input: { category: "CUSTOM", textEn: "", confidence: 1 } },
      answer: chunk("c-2", ""),
    },
    {
      name: "delete",
      command: "delete_prompt_chunk",
      run: (wrapper: Wrapper) => {
        const { result } = renderHook(() => useDeletePromptChunk(), { wrapper });
        return () => result.current.mutateAsync("c-1");
      },
      args: { id: "c-1" },
      answer: null,
    },
  ];

  it.each(cases)("$name calls its command and invalidates the whole family only", async ({ command, run, args, answer }) => {
    const server = backEnd(() => answer);
    const { wrapper, stale } = seeded();
    const mutate = run(wrapper);
    await act(async () => {
      await expect(mutate()).resolves.toEqual(answer);
    });
    expect(server.calls).toEqual([[command, args]]);
    expect(stale()).toEqual([true, true, true, true, false]);
  });

  it.each(cases)("a failed $name leaves the cache alone", async ({ run }) => {
    backEnd(() => {
      throw "not found: prompt_chunk c-1 not found after update";
    });
    const { wrapper, stale } = seeded();
    const mutate = run(wrapper);
    await act(async () => {
      await expect(mutate()).rejects.toThrow("not found: prompt_chunk c-1 not found after update");
    });
    expect(stale()).toEqual([false, false, false, false, false]);
  });
});
