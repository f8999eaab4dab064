// @vitest-environment node
// Set-up, unlock and the key check against the stand-in drive, with the keychain and settings
// in memory: what each outcome reads, writes, caches and stores.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { start, type DriveStandin } from "../../../e2e/standins/drive";
import { GoogleDriveClient } from "../drive/driveClient";
import { googleDriveConfigAt } from "../drive/driveConfig";
import { installSyncBackEnd, type SyncBackEnd } from "../testing/syncBackEnd";
import { deriveStandardSyncKey, deriveSyncKey, encryptBlob, syncKeyDerivationCount } from "./e2ee";
import {
  hasNewFromOtherDevice,
  nextSyncManifest,
  readSyncManifest,
  SYNC_MANIFEST_NAME,
  SYNC_SALT_NAME,
  writeSyncManifest,
} from "./metadataBundle";
import { ensureSyncSalt, setUpSyncSecurity, SyncKeyCache, unlockSync, verifySyncKey } from "./syncKeys";
import { updateSyncManifest } from "../engine/push";
import type { CheckpointMap } from "../engine/runContext";

const P = "google_drive";
let standin: DriveStandin;
let backEnd: SyncBackEnd;
let client: GoogleDriveClient;
let token: string;

beforeEach(async () => {
  standin = await start();
  backEnd = installSyncBackEnd(standin);
  client = new GoogleDriveClient(googleDriveConfigAt(standin.url));
  token = standin.issueAccessToken();
  // Connected: the token endpoint accepts this refresh token.
  standin.refreshTokens.add("rt-1");
  backEnd.secrets.set(`oauth_refresh_token_${P}`, "rt-1");
});

afterEach(() => standin.stop());

const SALT = new Uint8Array(16).fill(7);
const writes = () => standin.log.filter((entry) => entry.method !== "GET").map((entry) => `${entry.method} ${entry.path}`);
const downloads = () => standin.log.filter((entry) => entry.query.some(([k, v]) => k === "alt" && v === "media")).length;

/** A blob as earlier builds sealed it: without its name. */
async function encryptUnbound(key: CryptoKey, text: string): Promise<Uint8Array> {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv }, key, new TextEncoder().encode(text)));
  return new Uint8Array([...iv, ...sealed]);
}

/** A drive that holds a backup sealed with `key`: a salt and the given files. */
async function backup(key: CryptoKey, names: string[]) {
  standin.put(SYNC_SALT_NAME, SALT);
  for (const name of names) standin.put(name, await encryptBlob(key, new TextEncoder().encode(name), name));
  standin.log.length = 0;
}

describe("the key check", () => {
  it("answers empty on a drive with only the salt, and verified for the right key in at most 4 downloads, writing nothing", async () => {
    const key = await deriveSyncKey("pass", SALT);
    standin.put(SYNC_SALT_NAME, SALT);
    expect(await verifySyncKey(client, token, key)).toBe("empty");

    const other = await deriveSyncKey("other", SALT);
    standin.put("images/x0.png", await encryptBlob(other, new Uint8Array([1]), "images/x0.png"));
    for (let i = 1; i < 8; i += 1)
      standin.put(`images/x${i}.png`, await encryptBlob(i < 4 ? other : key, new Uint8Array([i]), `images/x${i}.png`));
    standin.log.length = 0;
    // The first four files are another key's, so the check gives up: 4 downloads, then a wrong key.
    await expect(verifySyncKey(client, token, key)).rejects.toMatchObject({ name: "WrongKeyError" });
    expect(downloads()).toBe(4);
    standin.remove([...standin.files.values()].find((f) => f.name === "images/x0.png")!.id);
    standin.log.length = 0;
    expect(await verifySyncKey(client, token, key)).toBe("verified");
    expect(downloads()).toBe(4);
    expect(writes()).toEqual([]);
  });
});

describe("set-up and unlock", () => {
  it("refuses a set-up beside another file, and an e2ee set-up without a passphrase", async () => {
    standin.put("images/a.png", "x");
    await expect(setUpSyncSecurity(P, "standard")).rejects.toMatchObject({ name: "ExistingBackupError" });
    await expect(setUpSyncSecurity(P, "e2ee", "   ")).rejects.toThrow("End-to-end encrypted sync needs a passphrase.");
    expect(SyncKeyCache.has(P)).toBe(false);
    expect(writes()).toEqual(["POST /token"]);
  });

  it("sets up e2ee with one derivation, storing mode and passphrase; a fresh page unlocks with the stored one", async () => {
    const before = syncKeyDerivationCount();
    await setUpSyncSecurity(P, "e2ee", " my pass ");
    expect(syncKeyDerivationCount() - before).toBe(1);
    expect(backEnd.settings.get(`sync_security_mode_${P}`)).toBe("e2ee");
    expect(backEnd.secrets.get(`sync_e2ee_passphrase_${P}`)).toBe(" my pass ");
    expect(standin.byName(SYNC_SALT_NAME)).toHaveLength(1);
    const key = SyncKeyCache.get(P)!;
    standin.put("images/a.png", await encryptBlob(key, new Uint8Array([1]), "images/a.png"));

    SyncKeyCache.clear();
    const again = syncKeyDerivationCount();
    await unlockSync(P);
    expect(syncKeyDerivationCount() - again).toBe(1);
    expect(SyncKeyCache.has(P)).toBe(true);
  });

  it("refuses a wrong passphrase with nothing cached or stored", async () => {
    await backup(await deriveSyncKey("right", SALT), ["metadata/d1.json.gz.enc", "images/a.png"]);
    backEnd.settings.set(`sync_security_mode_${P}`, "e2ee");
    await expect(unlockSync(P, "wrong")).rejects.toMatchObject({ name: "WrongKeyError" });
    backEnd.settings.delete(`sync_security_mode_${P}`);
    await expect(unlockSync(P, "wrong")).rejects.toMatchObject({ name: "WrongKeyError" });
    expect(SyncKeyCache.has(P)).toBe(false);
    expect(backEnd.secrets.has(`sync_e2ee_passphrase_${P}`)).toBe(false);
    expect(backEnd.commandNames().filter((c) => c.startsWith("set_"))).toEqual([]);
    expect(writes().filter((w) => w !== "POST /token")).toEqual([]);
  });

  it.each([
    ["the standard key on an empty drive asks for set-up", null, [], "NeedsSetupError"],
    ["a passphrase-protected drive without a passphrase asks for one", "right", ["images/a.png"], "NeedsPassphraseError"],
  ])("%s", async (_name, sealedWith, names, error) => {
    if (sealedWith) await backup(await deriveSyncKey(sealedWith, SALT), names);
    await expect(unlockSync(P)).rejects.toMatchObject({ name: error });
    expect(SyncKeyCache.has(P)).toBe(false);
    expect(backEnd.settings.has(`sync_security_mode_${P}`)).toBe(false);
  });

  it("unlocks a standard backup by itself and remembers the mode", async () => {
    standin.account.email = "  User@Example.COM ";
    await backup(await deriveStandardSyncKey("user@example.com", SALT), ["images/a.png"]);
    await unlockSync(P);
    expect(backEnd.settings.get(`sync_security_mode_${P}`)).toBe("standard");
    expect(SyncKeyCache.has(P)).toBe(true);
  });

  it("fails a standard unlock when the account has no e-mail", async () => {
    standin.account.email = null;
    backEnd.settings.set(`sync_security_mode_${P}`, "standard");
    await expect(unlockSync(P)).rejects.toThrow(
      "Could not read the connected account's email, which standard-mode sync derives its key from.",
    );
  });
});

describe("the salt", () => {
  it("leaves one salt when two devices create it at once, both keeping the oldest", async () => {
    // Both look before either creates: their lookups are answered only once both are in flight.
    standin.holdUntilInFlight(2);
    const [a, b] = await Promise.all([ensureSyncSalt(client, token), ensureSyncSalt(client, token)]);
    expect(standin.byName(SYNC_SALT_NAME)).toHaveLength(1);
    expect([...a]).toEqual([...b]);
    expect([...standin.byName(SYNC_SALT_NAME)[0]!.bytes]).toEqual([...a]);
    expect(writes().filter((write) => write.startsWith("DELETE"))).toHaveLength(1);
  });

  it("leaves one salt when two devices create it while name search lags behind their creates", async () => {
    standin.searchLag = true;
    // Two devices, each with its own client; the index catches up only once one of them waits for it.
    const devices = [new GoogleDriveClient(googleDriveConfigAt(standin.url)), new GoogleDriveClient(googleDriveConfigAt(standin.url))];
    const waits: number[] = [];
    const sleep = async (ms: number) => {
      waits.push(ms);
      standin.catchUp();
    };
    standin.holdUntilInFlight(2);
    const [a, b] = await Promise.all(devices.map((device) => ensureSyncSalt(device, token, { sleep })));
    expect(standin.byName(SYNC_SALT_NAME)).toHaveLength(1);
    expect([...a]).toEqual([...b]);
    expect([...standin.byName(SYNC_SALT_NAME)[0]!.bytes]).toEqual([...a]);
    expect(waits.length).toBeGreaterThan(0);
  });

  it("refuses a salt of the wrong length", async () => {
    standin.put(SYNC_SALT_NAME, new Uint8Array(5));
    await expect(ensureSyncSalt(client, token)).rejects.toThrow("the drive's _e2ee_salt holds 5 bytes, not 16");
  });
});

describe("the manifest on the drive", () => {
  const device = { deviceId: "d1", deviceName: "Desk", os: "Linux" };
  const stats = { thumbnailCount: 0, originalCount: 1, metadataVersion: 1, totalBytes: 29 };

  it("writes, reads back and replaces the manifest; a damaged one reads as none with its id", async () => {
    const key = await deriveSyncKey("pass", SALT);
    expect(await readSyncManifest(client, token, key)).toEqual({ manifest: null, fileId: null, duplicates: [] });
    const first = nextSyncManifest(null, device, stats, new Date("2024-05-01T10:00:00Z"));
    const id = await writeSyncManifest(client, token, key, first, null);
    expect(await readSyncManifest(client, token, key)).toEqual({ manifest: first, fileId: id, duplicates: [] });
    expect(await verifySyncKey(client, token, key)).toBe("verified");

    const second = nextSyncManifest(first, device, stats, new Date("2024-05-02T10:00:00Z"));
    expect(second.revision).toBe(2);
    expect(await writeSyncManifest(client, token, key, second, id)).toBe(id);
    expect(standin.byName(SYNC_MANIFEST_NAME)).toHaveLength(1);

    standin.flipStoredByte(id, 20);
    expect(await readSyncManifest(client, token, key)).toEqual({ manifest: null, fileId: id, duplicates: [] });
    expect(await readSyncManifest(client, token, await deriveSyncKey("other", SALT))).toEqual({
      manifest: null,
      fileId: id,
      duplicates: [],
    });
  });

  it("is one per drive: the oldest copy is written over, a newer copy's news still counts, a known id is read past lagging search", async () => {
    const key = await deriveSyncKey("pass", SALT);
    const seal = async (manifest: object) => encryptBlob(key, new TextEncoder().encode(JSON.stringify(manifest)), SYNC_MANIFEST_NAME);
    const first = nextSyncManifest(null, device, stats, new Date("2024-05-01T10:00:00Z"));
    const oldest = standin.put(SYNC_MANIFEST_NAME, await seal(first));
    // A second device that could not find it yet made its own, with a later revision.
    standin.searchLag = true;
    const later = { ...nextSyncManifest(first, { ...device, deviceId: "d2" }, stats, new Date("2024-05-02T10:00:00Z")), revision: 2 };
    const second = standin.put(SYNC_MANIFEST_NAME, await seal(later));
    // A fresh client (another page) finds only the listed copy, and the copy it knows by id.
    const fresh = new GoogleDriveClient(googleDriveConfigAt(standin.url));
    expect(await readSyncManifest(fresh, token, key)).toEqual({ manifest: first, fileId: oldest, duplicates: [] });
    expect(await readSyncManifest(fresh, token, key, { knownId: second })).toEqual({
      manifest: later,
      fileId: oldest,
      duplicates: [second],
    });
    standin.catchUp();
    for (let i = 0; i < 3; i += 1) {
      expect(await readSyncManifest(fresh, token, key)).toEqual({ manifest: later, fileId: oldest, duplicates: [second] });
    }
    // A known id the drive no longer has is no copy.
    standin.remove(second);
    expect(await readSyncManifest(fresh, token, key, { knownId: second })).toEqual({ manifest: first, fileId: oldest, duplicates: [] });
    // On a drive whose objects are bound to their names, a manifest sealed without its name reads as none.
    standin.files.get(oldest)!.bytes = Buffer.from(await encryptUnbound(key, JSON.stringify(first)));
    expect((await readSyncManifest(fresh, token, key)).manifest).toEqual(first);
    expect(await readSyncManifest(fresh, token, key, { boundOnly: true })).toEqual({ manifest: null, fileId: oldest, duplicates: [] });
  });

  it("is written over its oldest copy, counting on from the highest revision of any copy, and the others are removed", async () => {
    const key = await deriveSyncKey("pass", SALT);
    const seal = async (manifest: object) => encryptBlob(key, new TextEncoder().encode(JSON.stringify(manifest)), SYNC_MANIFEST_NAME);
    const first = nextSyncManifest(null, device, stats, new Date("2024-05-01T10:00:00Z"));
    const oldest = standin.put(SYNC_MANIFEST_NAME, await seal(first));
    standin.put(SYNC_MANIFEST_NAME, await seal({ ...first, revision: 5, lastSyncedBy: { ...device, deviceId: "d2" } }));
    backEnd.answers.set("get_device_info", () => ({ deviceId: "d3", deviceName: "Tablet", os: "Linux" }));
    const checkpoints = { all: () => [] } as unknown as CheckpointMap;
    expect(await updateSyncManifest(client, token, key, checkpoints, { seen: 2, namesBound: true })).toEqual({
      revision: 6,
      fileId: oldest,
      at: expect.any(String),
    });
    expect(standin.byName(SYNC_MANIFEST_NAME).map((file) => file.id)).toEqual([oldest]);
    expect((await readSyncManifest(client, token, key, { boundOnly: true })).manifest).toMatchObject({
      revision: 6,
      lastSyncedBy: { deviceId: "d3" },
      namesBound: true,
    });
  });

  it.each([
    ["no manifest", null, false],
    ["a newer revision from another device", { revision: 4, by: "d2" }, true],
    ["a newer revision of this device", { revision: 4, by: "d1" }, false],
    ["the revision already seen", { revision: 3, by: "d2" }, false],
    ["the revision this device wrote at the same moment, written by another", { revision: 3, by: "d3" }, true],
    ["a revision seen before writers were kept", { revision: 3, by: "d3", seenBy: null }, false],
  ])("%s: new from another device is %s", (_name, given, expected) => {
    const manifest = given && { ...nextSyncManifest(null, { ...device, deviceId: given.by }, stats, new Date()), revision: given.revision };
    const seenBy = given && "seenBy" in given ? given.seenBy : "d2";
    expect(hasNewFromOtherDevice(manifest, "d1", { revision: 3, by: seenBy })).toBe(expected);
  });
});
