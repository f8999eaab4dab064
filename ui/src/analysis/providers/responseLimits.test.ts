// @vitest-environment node
import { describe, expect, it } from "vitest";
import { MAX_JSON_RESPONSE_BYTES, readJsonResponse } from "./responseLimits";

function streamOf(size: number): ReadableStream<Uint8Array> {
  let sent = 0;
  return new ReadableStream({
    pull(controller) {
      const chunk = Math.min(1024 * 1024, size - sent);
      if (chunk <= 0) return controller.close();
      controller.enqueue(new Uint8Array(chunk).fill(0x20));
      sent += chunk;
    },
  });
}

describe("readJsonResponse", () => {
  it("reads JSON under the limit, streamed or whole", async () => {
    expect(await readJsonResponse(new Response('{"a":[1,2]}'))).toEqual({ a: [1, 2] });
  });

  it.each([
    ["a declared length over 16 MiB", new Response("{}", { headers: { "content-length": String(MAX_JSON_RESPONSE_BYTES + 1) } })],
    ["a stream that runs past 16 MiB", new Response(streamOf(MAX_JSON_RESPONSE_BYTES + 1))],
  ])("fails clearly on %s", async (_name, response) => {
    await expect(readJsonResponse(response)).rejects.toThrow("The server's answer is larger than 16 MiB");
  });
});
