// @vitest-environment node
// (jsdom's Blob has no stream(), which the bundle's gzip streams need.)
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { createGzip } from "node:zlib";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DeviceInfo } from "../../ipc/bindings";
import { createCodeChallenge } from "../drive/signIn";
import { decryptBlob, deriveStandardSyncKey, deriveSyncKey, encryptBlob, sha256Hex } from "./e2ee";
import {
  buildMetadataBundle,
  bundleDeviceId,
  encodeMetadataBundle,
  INFLATE_INPUT_BYTES,
  metadataBundlePath,
  parseMetadataBundle,
  SYNCED_TABLES,
  syncManifestStats,
  hasNewFromOtherDevice,
  MAX_MANIFEST_REVISION,
  nextManifestRevision,
  validateSyncManifest,
} from "./metadataBundle";
import { setRandomSourceForTests } from "./randomBytes";

interface Vectors {
  salt: string;
  iv: string;
  name: string;
  standard: { email: string; sameAs: string; empty: string; hello: string; namedEmpty: string; namedHello: string };
  e2ee: { passphrase: string; empty: string; hello: string; namedEmpty: string; namedHello: string };
  sha256: { hex: string; digest: string }[];
  pkce: { verifier: string; challenge: string };
  bundle: { plain: string; gzip: string; sealedGzip: string };
}

const vectors = JSON.parse(readFileSync(resolve(import.meta.dirname, "../../../../tests/fixtures/sync_vectors.json"), "utf8")) as Vectors;
const bytes = (hex: string) => new Uint8Array(Buffer.from(hex, "hex"));
const hex = (data: Uint8Array) => Buffer.from(data).toString("hex");
const text = (data: Uint8Array) => new TextDecoder().decode(data);
const salt = bytes(vectors.salt);

afterEach(() => setRandomSourceForTests(null));

describe("sync keys and sealed blobs against independently made vectors", () => {
  it.each([
    ["standard, from an untidy e-mail", () => deriveStandardSyncKey(vectors.standard.email, salt), vectors.standard],
    ["standard, from the tidy e-mail", () => deriveStandardSyncKey(vectors.standard.sameAs, salt), vectors.standard],
    ["e2ee, the passphrase's trailing blank kept", () => deriveSyncKey(vectors.e2ee.passphrase, salt), vectors.e2ee],
  ])("%s: seals byte for byte bound to the name, and opens the vectors of both forms", async (_name, derive, expected) => {
    const key = await derive();
    const name = vectors.name;
    setRandomSourceForTests((length) => bytes(vectors.iv).subarray(0, length));
    expect(hex(await encryptBlob(key, new Uint8Array(), name))).toBe(expected.namedEmpty);
    expect(hex(await encryptBlob(key, new TextEncoder().encode("hello"), name))).toBe(expected.namedHello);
    expect(bytes(expected.namedEmpty)).toHaveLength(28);
    expect(text(await decryptBlob(key, bytes(expected.namedHello), name))).toBe("hello");
    expect(await decryptBlob(key, bytes(expected.namedEmpty), name)).toHaveLength(0);
    // Blobs sealed without a name by earlier builds open under any name.
    expect(text(await decryptBlob(key, bytes(expected.hello), name))).toBe("hello");
    expect(await decryptBlob(key, bytes(expected.empty), "metadata/d.json.gz.enc")).toHaveLength(0);
  });

  it("refuses a changed byte, a short or empty blob, and another key; two seals differ", async () => {
    const key = await deriveSyncKey(vectors.e2ee.passphrase, salt);
    const trimmed = await deriveSyncKey(vectors.e2ee.passphrase.trim(), salt);
    const name = vectors.name;
    const sealed = bytes(vectors.e2ee.namedHello);
    const cases: [string, CryptoKey, Uint8Array, string][] = [
      ["changed IV", key, sealed.map((b, i) => (i === 0 ? b ^ 1 : b)), name],
      ["changed ciphertext", key, sealed.map((b, i) => (i === 13 ? b ^ 1 : b)), name],
      ["changed tag", key, sealed.map((b, i) => (i === sealed.length - 1 ? b ^ 0x80 : b)), name],
      ["27 bytes", key, sealed.subarray(0, 27), name],
      ["empty", key, new Uint8Array(), name],
      ["the passphrase trimmed", trimmed, sealed, name],
      ["moved to another image's name", key, sealed, "images/0b1d/0b1d.png"],
      ["swapped into the metadata bundle's name", key, sealed, "metadata/device-a.json.gz.enc"],
      ["an older blob changed", key, bytes(vectors.e2ee.hello).map((b, i) => (i === 13 ? b ^ 1 : b)), name],
    ];
    for (const [label, withKey, blob, under] of cases) {
      await expect(decryptBlob(withKey, blob, under), label).rejects.toThrow();
    }
    const plain = new TextEncoder().encode("same bytes");
    const [a, b] = [await encryptBlob(key, plain, name), await encryptBlob(key, plain, name)];
    expect(hex(a)).not.toBe(hex(b));
    expect(a).toHaveLength(plain.length + 28);
    expect(text(await decryptBlob(key, b, name))).toBe("same bytes");
  });

  it("hashes as the vectors say and makes the RFC 7636 challenge", async () => {
    for (const { hex: input, digest } of vectors.sha256) expect(await sha256Hex(bytes(input))).toBe(digest);
    expect(await createCodeChallenge(vectors.pkce.verifier)).toBe(vectors.pkce.challenge);
  });

  it("keeps the key out of reach: not extractable, encrypt and decrypt only", async () => {
    const key = await deriveSyncKey("x", salt);
    expect(key.extractable).toBe(false);
    expect([...key.usages].sort()).toEqual(["decrypt", "encrypt"]);
    await expect(crypto.subtle.exportKey("raw", key)).rejects.toThrow();
  });
});

describe("metadata bundles", () => {
  const expectedTables = {
    personas: [{ id: "p1", name: "Ann é中" }],
    source_images: [],
    prompt_chunks: [],
    persona_source_image_mappings: [],
    template_folders: [],
    prompt_templates: [],
    tag_translations: [{ tagKey: "red hat", lang: "ko" }],
  };

  it("reads the gzip, plain and sealed vectors alike, dropping unknown tables", async () => {
    const key = await deriveStandardSyncKey(vectors.standard.sameAs, salt);
    const opened = await decryptBlob(key, bytes(vectors.bundle.sealedGzip), "metadata/device-a.json.gz.enc");
    for (const input of [bytes(vectors.bundle.gzip), bytes(vectors.bundle.plain), opened]) {
      expect(await parseMetadataBundle(input)).toEqual({
        format: "quillnook-metadata",
        version: 1,
        deviceId: "device-a",
        writtenAt: "2024-05-01 10:00:00",
        tables: expectedTables,
      });
    }
  });

  it("round-trips what it writes, gzipped", async () => {
    const bundle = buildMetadataBundle("d1", { personas: [{ id: "p" }] }, "2024-01-01");
    const encoded = await encodeMetadataBundle(bundle);
    expect([...encoded.subarray(0, 2)]).toEqual([0x1f, 0x8b]);
    expect(await parseMetadataBundle(encoded)).toEqual(bundle);
    expect(Object.keys(bundle.tables)).toEqual([...SYNCED_TABLES]);
  });

  const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));
  const base = { format: "quillnook-metadata", version: 1, deviceId: "d", writtenAt: "w", tables: {} };

  it.each([
    ["version 2", json({ ...base, version: 2 }), "unsupported version 2"],
    ["version as text", json({ ...base, version: "1" }), "unsupported version 1"],
    ["a list", json([base]), "not an object"],
    ["null", json(null), "not an object"],
    ["another format", json({ ...base, format: "other" }), "unknown format"],
    ["an empty device id", json({ ...base, deviceId: "" }), "no device id"],
    ["a table that is not a list", json({ ...base, tables: { personas: {} } }), "personas is not a list"],
    ["broken JSON", new TextEncoder().encode("{"), ""],
    ["a truncated gzip", bytes(vectors.bundle.gzip).subarray(0, 40), "gzip data is damaged"],
    ["gzip magic and nothing else", new Uint8Array([0x1f, 0x8b]), "gzip data is damaged"],
    // What the back end would refuse as JSON is refused here, before any of it is sent.
    ["a lone surrogate", json({ ...base, tables: { personas: [{ name: "a\ud800b" }] } }), "personas: a text holds a lone surrogate"],
    ["a lone low surrogate in a key", json({ ...base, tables: { tag_translations: [{ "\udc00": 1 }] } }), "tag_translations: a text holds"],
    [
      "nesting over 64 levels in a row",
      json({ ...base, tables: { prompt_templates: [JSON.parse("[".repeat(300) + "]".repeat(300))] } }),
      "prompt_templates: a row nests deeper than 64 levels",
    ],
  ])("%s fails as an unreadable bundle", async (_name, input, detail) => {
    const failure = (await parseMetadataBundle(input).catch((error: unknown) => error)) as Error;
    expect(failure).toBeInstanceOf(Error);
    expect(failure.name).toBe("InvalidBundleError");
    expect(failure.message).toMatch(new RegExp(`^Not a readable metadata bundle: ${detail}`));
  });

  it("reads a bundle without tag_translations or writtenAt with an empty list and text", async () => {
    const parsed = await parseMetadataBundle(json({ ...base, writtenAt: 5, tables: { personas: [{ id: 1, name: "pair \ud83d\ude00" }] } }));
    expect(parsed.tables.tag_translations).toEqual([]);
    expect(parsed.tables.personas).toEqual([{ id: 1, name: "pair 😀" }]);
    expect(parsed.writtenAt).toBe("");
  });

  /** A gzip of `head`, then `fill` (a byte or a text) repeated to about `mib` MiB, then `tail`, made in a few MB. */
  async function bomb(head: string, fill: number | string, mib: number, tail = ""): Promise<Uint8Array> {
    const gzip = createGzip({ level: 1 });
    const parts: Buffer[] = [];
    gzip.on("data", (part: Buffer) => parts.push(part));
    const done = new Promise((finished) => gzip.on("end", finished));
    gzip.write(head);
    const block =
      typeof fill === "number"
        ? Buffer.alloc(16 * 1024 * 1024, fill)
        : Buffer.from(fill.repeat(Math.ceil((16 * 1024 * 1024) / fill.length)));
    for (let i = 0; i < mib / 16; i += 1) gzip.write(block);
    gzip.end(tail);
    await done;
    const out = new Uint8Array(Buffer.concat(parts));
    expect(out.length).toBeLessThan(8 * 1024 * 1024);
    return out;
  }

  it("refuses a bundle that inflates past 1 GiB", async () => {
    // Blanks after the opening brace: valid so far, so only the cap ends it.
    const padded = await bomb("{", 0x20, 1088);
    await expect(parseMetadataBundle(padded)).rejects.toThrow("Not a readable metadata bundle: it inflates to more than 1 GiB");
  });

  it.each([
    ["zeros", "", 0x00, "not an object"],
    ["one text of 960 MiB", '{"format":"', 0x61, "a single value is longer than 64 MiB"],
    ["one row of 960 MiB", '{"tables":{"personas":[{"name":"', 0x61, "a single value is longer than 64 MiB"],
  ])("refuses a bomb of %s without holding it", async (_name, head, fill, detail) => {
    const input = await bomb(head, fill, 960);
    await expect(parseMetadataBundle(input)).rejects.toThrow(`Not a readable metadata bundle: ${detail}`);
  });

  const rowsHead = '{"format":"quillnook-metadata","version":1,"deviceId":"d","tables":{"personas":[';
  it.each([
    // Each number a value the page would hold: some 16 times the text it came from.
    ["rows of zeros", `[${"0,".repeat(2047)}0],`],
    ["rows of 1 MiB texts", `"${"a".repeat(1024 * 1024)}",`],
  ])("refuses a bomb of %s before it holds them", async (_name, fill) => {
    const input = await bomb(rowsHead, fill, 320);
    await expect(parseMetadataBundle(input)).rejects.toThrow(
      "Not a readable metadata bundle: its rows take more than 128 times its own size",
    );
  });

  // An engine inflates each piece it is given before the reader sees any of it (Chromium queues
  // all of it), so the pieces, not the reader, bound what a bomb costs there.
  it("hands the inflater a small piece at a time", async () => {
    const input = await bomb('{"format":"', 0x61, 960);
    const pieces: number[] = [];
    const Native = globalThis.DecompressionStream;
    vi.stubGlobal(
      "DecompressionStream",
      class {
        readonly readable: ReadableStream<Uint8Array<ArrayBuffer>>;
        readonly writable: WritableStream<BufferSource>;
        constructor(format: CompressionFormat) {
          const inner = new Native(format);
          const counted = new TransformStream<BufferSource, BufferSource>({
            transform: (piece, controller) => (pieces.push(piece.byteLength), controller.enqueue(piece)),
          });
          void counted.readable.pipeTo(inner.writable).catch(() => {});
          this.readable = inner.readable;
          this.writable = counted.writable;
        }
      },
    );
    try {
      await expect(parseMetadataBundle(input)).rejects.toThrow("a single value is longer than 64 MiB");
    } finally {
      vi.unstubAllGlobals();
    }
    expect(pieces.length).toBeGreaterThan(1);
    expect(Math.max(...pieces)).toBeLessThanOrEqual(INFLATE_INPUT_BYTES);
  });

  it("reads a bundle fed in chunks of any size as it reads it whole", async () => {
    const bundle = buildMetadataBundle(
      'd "quoted" \\ é中',
      { personas: [{ id: "p", name: 'a, b ]} " [{', nested: { list: [1, -2.5e3, true, null, "x"] } }, { id: "q" }], tag_translations: [] },
      "2024-01-01 00:00:00",
    );
    const text = `  ${JSON.stringify({ ...bundle, extra: [{ a: "}" }], tables: { ...bundle.tables, unknown_table: [[1], { b: 2 }] } })}\n`;
    const bytes = new TextEncoder().encode(text);
    for (const size of [1, 2, 3, 7, 64]) {
      const gzip = createGzip();
      const parts: Buffer[] = [];
      gzip.on("data", (part: Buffer) => parts.push(part));
      const done = new Promise((finished) => gzip.on("end", finished));
      // Flushed every `size` bytes, so the inflater hands the reader pieces that cut rows and texts anywhere.
      for (let at = 0; at < bytes.length; at += size) {
        gzip.write(bytes.subarray(at, at + size));
        await new Promise<void>((flushed) => gzip.flush(() => flushed()));
      }
      gzip.end();
      await done;
      expect(await parseMetadataBundle(new Uint8Array(Buffer.concat(parts)))).toEqual(bundle);
    }
    expect(await parseMetadataBundle(bytes)).toEqual(bundle);
  });

  it.each([
    ["metadata/dev-1.json.gz.enc", "dev-1"],
    [metadataBundlePath("a b"), "a b"],
    ["metadata/a/b.json.gz.enc", null],
    ["metadata/.json.gz.enc", null],
    ["images/dev.json.gz.enc", null],
    ["metadata/dev.json.gz", null],
  ])("bundleDeviceId(%s) is %s", (name, id) => {
    expect(bundleDeviceId(name)).toBe(id);
  });
});

describe("the manifest", () => {
  const good = {
    revision: 3,
    lastSyncedAt: "2024-05-01T10:00:00.000Z",
    lastSyncedBy: { deviceId: "d1", deviceName: "Desk", os: "Linux" },
    stats: { thumbnailCount: 0, originalCount: 2, metadataVersion: 1, totalBytes: 100 },
  };

  it.each([
    ["revision 0", { ...good, revision: 0 }],
    ["a fractional revision", { ...good, revision: 1.5 }],
    ["a revision past the largest safe integer", { ...good, revision: 2 ** 53 }],
    ["a non-date lastSyncedAt", { ...good, lastSyncedAt: "yesterday" }],
    ["an empty deviceId", { ...good, lastSyncedBy: { ...good.lastSyncedBy, deviceId: "" } }],
    ["no lastSyncedBy", { ...good, lastSyncedBy: undefined }],
    ["a negative totalBytes", { ...good, stats: { ...good.stats, totalBytes: -1 } }],
    ["no stats", { ...good, stats: null }],
    ["a list", [good]],
  ])("%s reads as none", (_name, value) => {
    expect(validateSyncManifest(JSON.parse(JSON.stringify(value)))).toBeNull();
  });

  it("reads a good one, and a missing originalCount as 0", () => {
    expect(validateSyncManifest({ ...good, extra: 1 })).toEqual(good);
    const { originalCount: _, ...stats } = good.stats;
    expect(validateSyncManifest({ ...good, stats })?.stats.originalCount).toBe(0);
  });

  it("numbers a rewrite over a manifest it could not read past anything another device has seen", () => {
    const device = { deviceId: "d2", deviceName: "Laptop", os: "Linux" } as DeviceInfo;
    const now = Date.parse("2026-12-15T13:00:00Z");
    // The desk saw revision 5; this device last saw 3, and the manifest on the drive is unreadable.
    const rewrite = nextManifestRevision(null, true, 3, now);
    expect(rewrite).toBeGreaterThan(5);
    expect(hasNewFromOtherDevice({ ...good, revision: rewrite, lastSyncedBy: device }, "d1", { revision: 5, by: "d1" })).toBe(true);
    // And again after that, counting on from what it now has seen.
    expect(nextManifestRevision(null, true, rewrite, now)).toBe(rewrite + 1);
    // A readable manifest, or none at all, counts on by one.
    expect(nextManifestRevision(good, false, 2, now)).toBe(4);
    expect(nextManifestRevision(null, false, 0, now)).toBe(1);
  });

  it.each([
    ["counted on from the largest", { ...good, revision: MAX_MANIFEST_REVISION }, false, 0],
    ["counted on from the largest seen", good, false, MAX_MANIFEST_REVISION],
    ["written over an unreadable one after the largest was seen", null, true, MAX_MANIFEST_REVISION],
  ])("a revision %s stays the largest every device reads", (_name, previous, unreadable, seen) => {
    const revision = nextManifestRevision(previous, unreadable, seen, Date.parse("2026-12-15T13:00:00Z"));
    expect(revision).toBe(MAX_MANIFEST_REVISION);
    expect(validateSyncManifest({ ...good, revision })?.revision).toBe(MAX_MANIFEST_REVISION);
  });

  it.each([
    ["another device's later write at the largest revision", "d2", "2026-01-02T00:00:00.000Z", true],
    ["the write already seen", "d2", "2026-01-01T00:00:00.000Z", false],
    ["this device's own write", "d1", "2026-01-02T00:00:00.000Z", false],
  ])("at the largest revision, %s is news: %s", (_name, by, at, expected) => {
    const manifest = { ...good, revision: MAX_MANIFEST_REVISION, lastSyncedAt: at, lastSyncedBy: { ...good.lastSyncedBy, deviceId: by } };
    const seen = { revision: MAX_MANIFEST_REVISION, by: "d2", at: "2026-01-01T00:00:00.000Z" };
    expect(hasNewFromOtherDevice(manifest, "d1", seen)).toBe(expected);
  });

  it("counts checkpoints with 28 bytes of sealing each", () => {
    const stats = syncManifestStats([
      { path: "images/a.png", sizeBytes: 100 },
      { path: "thumbnails/a.jpg", sizeBytes: 10 },
      { path: "metadata/d.json.gz.enc", sizeBytes: -5 },
    ]);
    expect(stats).toEqual({ thumbnailCount: 1, originalCount: 1, metadataVersion: 1, totalBytes: 100 + 10 + 0 + 3 * 28 });
  });
});
