// @vitest-environment node
// The upload checksum against Node's own MD5, fed in pieces that split blocks anywhere.
import { createHash } from "node:crypto";
import { expect, it } from "vitest";
import { Md5 } from "./md5";

it.each([0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 300_001])("hashes %i bytes fed in uneven pieces as Node does", (length) => {
  const bytes = Uint8Array.from({ length }, (_, i) => (i * 31 + (i >> 8)) & 255);
  const md5 = new Md5();
  for (let at = 0, step = 1; at < length; at += step, step = 1 + ((step * 7 + 3) % 200)) md5.update(bytes.subarray(at, at + step));
  expect(md5.hex()).toBe(createHash("md5").update(bytes).digest("hex"));
});
