// @vitest-environment node
import { deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { InflateError, inflateInto } from "./inflate";

async function inflateAll(pieces: Uint8Array[]): Promise<Buffer> {
  const parts: Buffer[] = [];
  await inflateInto(pieces, (output) => (parts.push(Buffer.from(output)), false));
  return Buffer.concat(parts);
}

/** Bytes with long repeats far apart and noise between, so matches reach across the whole window. */
function mixed(size: number): Uint8Array {
  const out = new Uint8Array(size);
  let seed = 7;
  for (let i = 0; i < size; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    out[i] = i % 70000 < 40000 ? seed >>> 24 : out[i - 30000];
  }
  return out;
}

describe("inflating into one reused buffer", () => {
  const text = new TextEncoder().encode("a small text, a small text, a small text");
  const cases: [string, Uint8Array, number][] = [
    ["stored blocks", mixed(200_000), 0],
    ["fixed codes", text, 9],
    ["dynamic codes, matches across the window, several spans", mixed(3_000_000), 6],
    ["long runs", new Uint8Array(5_000_000).fill(3), 9],
    ["nothing", new Uint8Array(0), 6],
  ];
  it.each(cases)("gives node's bytes: %s", async (_, data, level) => {
    const compressed = deflateSync(data, { level });
    // Split at odd places, as IDAT chunks split it.
    const pieces = [compressed.subarray(0, 5), compressed.subarray(5, 1000), compressed.subarray(1000)];
    expect((await inflateAll(pieces)).equals(Buffer.from(data))).toBe(true);
  });

  it("stops when told, and pauses as asked", async () => {
    const compressed = deflateSync(mixed(3_000_000));
    let calls = 0;
    let pauses = 0;
    await inflateInto(
      [compressed],
      () => ++calls === 4,
      async () => void pauses++,
      300_000,
    );
    expect([calls, pauses]).toEqual([4, 1]);
  });

  it.each([
    ["no zlib header", Uint8Array.of(1, 2, 3, 4)],
    ["cut short", deflateSync(mixed(100_000)).subarray(0, 5000)],
    ["a bad block type", Uint8Array.of(0x78, 0x9c, 0x07, 0, 0)],
    ["a stored length that does not match", Uint8Array.of(0x78, 0x01, 0x01, 5, 0, 5, 0)],
    ["a distance past the start", Uint8Array.of(0x78, 0x9c, 0x03, 0x02, 0x00, 0x00)],
  ])("throws InflateError on %s", async (_, bytes) => {
    await expect(inflateAll([bytes])).rejects.toBeInstanceOf(InflateError);
  });
});
