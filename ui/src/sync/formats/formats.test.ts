// @vitest-environment node
// (jsdom's Blob has no stream(), which the bundle's gzip streams need.)
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { createGzip } from "node:zlib";
import { afterEach, describe, expect, it } from "vitest";
import { createCodeChallenge } from "../drive/signIn";
import { decryptBlob, deriveStandardSyncKey, deriveSyncKey, encryptBlob, sha256Hex } from "./e2ee";
import {
  buildMetadataBundle,
  bundleDeviceId,
  encodeMetadataBundle,
  metadataBundlePath,
  parseMetadataBundle,
  SYNCED_TABLES,
  syncManifestStats,
  validateSyncManifest,
} from "./metadataBundle";
import { setRandomSourceForTests } from "./randomBytes";

interface Vectors {
  salt: string;
  iv: string;
  standard: { email: string; sameAs: string; empty: string; hello: string };
  e2ee: { passphrase: string; empty: string; hello: string };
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
  ])("%s: seals byte for byte and opens the vectors", async (_name, derive, expected) => {
    const key = await derive();
    setRandomSourceForTests((length) => bytes(vectors.iv).subarray(0, length));
    expect(hex(await encryptBlob(key, new Uint8Array()))).toBe(expected.empty);
    expect(hex(await encryptBlob(key, new TextEncoder().encode("hello")))).toBe(expected.hello);
    expect(bytes(expected.empty)).toHaveLength(28);
    expect(text(await decryptBlob(key, bytes(expected.hello)))).toBe("hello");
    expect(await decryptBlob(key, bytes(expected.empty))).toHaveLength(0);
  });

  it("refuses a changed byte, a short or empty blob, and another key; two seals differ", async () => {
    const key = await deriveSyncKey(vectors.e2ee.passphrase, salt);
    const trimmed = await deriveSyncKey(vectors.e2ee.passphrase.trim(), salt);
    const sealed = bytes(vectors.e2ee.hello);
    const cases: [string, CryptoKey, Uint8Array][] = [
      ["changed IV", key, sealed.map((b, i) => (i === 0 ? b ^ 1 : b))],
      ["changed ciphertext", key, sealed.map((b, i) => (i === 13 ? b ^ 1 : b))],
      ["changed tag", key, sealed.map((b, i) => (i === sealed.length - 1 ? b ^ 0x80 : b))],
      ["27 bytes", key, sealed.subarray(0, 27)],
      ["empty", key, new Uint8Array()],
      ["the passphrase trimmed", trimmed, sealed],
    ];
    for (const [name, withKey, blob] of cases) {
      await expect(decryptBlob(withKey, blob), name).rejects.toThrow();
    }
    const plain = new TextEncoder().encode("same bytes");
    const [a, b] = [await encryptBlob(key, plain), await encryptBlob(key, plain)];
    expect(hex(a)).not.toBe(hex(b));
    expect(a).toHaveLength(plain.length + 28);
    expect(text(await decryptBlob(key, b))).toBe("same bytes");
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
    const opened = await decryptBlob(key, bytes(vectors.bundle.sealedGzip));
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
  ])("%s fails as an unreadable bundle", async (_name, input, detail) => {
    const failure = (await parseMetadataBundle(input).catch((error: unknown) => error)) as Error;
    expect(failure).toBeInstanceOf(Error);
    expect(failure.name).toBe("InvalidBundleError");
    expect(failure.message).toMatch(new RegExp(`^Not a readable metadata bundle: ${detail}`));
  });

  it("reads a bundle without tag_translations or writtenAt with an empty list and text", async () => {
    const parsed = await parseMetadataBundle(json({ ...base, writtenAt: 5, tables: { personas: [{ id: 1 }] } }));
    expect(parsed.tables.tag_translations).toEqual([]);
    expect(parsed.tables.personas).toEqual([{ id: 1 }]);
    expect(parsed.writtenAt).toBe("");
  });

  it("refuses a bundle that inflates past 1 GiB", async () => {
    // A few MB of gzip that would inflate to 1.06 GiB.
    const gzip = createGzip({ level: 1 });
    const parts: Buffer[] = [];
    gzip.on("data", (part: Buffer) => parts.push(part));
    const done = new Promise((finished) => gzip.on("end", finished));
    const zeros = Buffer.alloc(16 * 1024 * 1024);
    for (let i = 0; i < 68; i += 1) gzip.write(zeros);
    gzip.end();
    await done;
    const bomb = new Uint8Array(Buffer.concat(parts));
    expect(bomb.length).toBeLessThan(8 * 1024 * 1024);
    await expect(parseMetadataBundle(bomb)).rejects.toThrow("Not a readable metadata bundle: it inflates to more than 1 GiB");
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

  it("counts checkpoints with 28 bytes of sealing each", () => {
    const stats = syncManifestStats([
      { path: "images/a.png", sizeBytes: 100 },
      { path: "thumbnails/a.jpg", sizeBytes: 10 },
      { path: "metadata/d.json.gz.enc", sizeBytes: -5 },
    ]);
    expect(stats).toEqual({ thumbnailCount: 1, originalCount: 1, metadataVersion: 1, totalBytes: 100 + 10 + 0 + 3 * 28 });
  });
});
