// @vitest-environment node
// The Google Drive client against the stand-in drive on 127.0.0.1: what goes on the wire and
// how the drive's failures come back, a listing that never ends, and names the query language
// must escape.
import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { start, type DriveStandin } from "../../../e2e/standins/drive";
import { classifySyncError } from "../run/errorClasses";
import { GoogleDriveClient, MAX_DRIVE_LIST_PAGES, PageTokens, SIMPLE_UPLOAD_MAX_BYTES, setTokenRenewal, toDriveQuota } from "./driveClient";
import { googleDriveConfigAt } from "./driveConfig";
import { SyncHttpError } from "./errors";

let standin: DriveStandin;
let client: GoogleDriveClient;
let token: string;

beforeEach(async () => {
  standin = await start();
  client = new GoogleDriveClient(googleDriveConfigAt(standin.url));
  token = standin.issueAccessToken();
});

afterEach(async () => {
  vi.unstubAllGlobals();
  setTokenRenewal(null);
  await standin.stop();
});

const calls = () => standin.log.map((entry) => `${entry.method} ${entry.path}`);

describe("the drive client on the wire", () => {
  it("lists 2,500 files in three pages, all of them in order", async () => {
    for (let i = 0; i < 2500; i += 1) standin.put(`images/${i}.png`, "x");
    const files = await client.listAllFiles(token);
    expect(files).toHaveLength(2500);
    expect(files[2499]).toEqual({ id: expect.any(String), name: "images/2499.png", size: 1 });
    expect(calls()).toEqual(Array(3).fill("GET /drive/v3/files"));
    expect(standin.log[1]!.query).toEqual([
      ["spaces", "appDataFolder"],
      ["pageSize", "1000"],
      ["fields", "nextPageToken,files(id,name,size)"],
      ["pageToken", "1000"],
    ]);
    expect(standin.log.every((entry) => entry.auth === "valid")).toBe(true);
  });

  it("updates a known file in place, and creates a file whose known id is gone after a lookup", async () => {
    const kept = standin.put("images/a.png", "old");
    expect(await client.uploadBlob(token, "images/a.png", new TextEncoder().encode("new"), kept)).toBe(kept);
    expect(standin.files.get(kept)!.bytes.toString()).toBe("new");

    const gone = standin.put("images/b.png", "old");
    standin.remove(gone);
    standin.log.length = 0;
    const id = await client.uploadBlob(token, "images/b.png", new Uint8Array([0, 13, 10, 255]), gone);
    expect(calls()).toEqual(["PATCH /upload/drive/v3/files/" + gone, "GET /drive/v3/files", "POST /upload/drive/v3/files"]);
    expect(standin.log[2]!.multipart).toEqual({ metadata: { name: "images/b.png", parents: ["appDataFolder"] }, mediaLength: 4 });
    expect([...standin.files.get(id)!.bytes]).toEqual([0, 13, 10, 255]);
    expect(standin.byName("images/b.png")).toHaveLength(1);
  });

  it.each([
    ["a simple upload", 3],
    ["a resumable upload", SIMPLE_UPLOAD_MAX_BYTES + 1],
  ])("%s told to replace only writes over the file it knows and never creates its name again", async (_kind, size) => {
    const bytes = new Uint8Array(size).fill(7);
    const kept = standin.put("metadata/d.json.gz.enc", "old");
    const checksum = await client.getChecksum(token, kept);
    expect(checksum).toBe(createHash("md5").update("old").digest("hex"));
    expect(await client.uploadBlob(token, "metadata/d.json.gz.enc", bytes, kept, { replaceOnly: true })).toBe(kept);
    expect(await client.getChecksum(token, kept)).toBe(createHash("md5").update(bytes).digest("hex"));
    standin.remove(kept);
    expect(await client.getChecksum(token, kept)).toBeNull();
    const failure = await client
      .uploadBlob(token, "metadata/d.json.gz.enc", bytes, kept, { replaceOnly: true })
      .catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(SyncHttpError);
    expect((failure as SyncHttpError).status).toBe(404);
    expect(standin.byName("metadata/d.json.gz.enc")).toEqual([]);
  });

  it("escapes a quote in a looked-up name and takes the first of duplicate names", async () => {
    const first = standin.put("it's", "1");
    standin.put("it's", "2");
    expect(await client.findFileByName(token, "it's")).toEqual({ id: first, name: "it's" });
    expect(standin.log[0]!.query).toContainEqual(["q", "name = 'it\\'s'"]);
    expect(await client.findFileByName(token, "nothing")).toBeNull();
  });

  it("pages the change list with removed entries, and deletes a gone file without failing", async () => {
    const start = await client.getStartCursor(token);
    standin.pageSize = 2;
    const a = standin.put("a", "1");
    const b = standin.put("b", "2");
    standin.remove(a);
    const first = await client.getChangesPage(token, start);
    expect(first.changes).toEqual([
      { fileId: a, removed: true },
      { fileId: b, removed: false, file: { id: b, name: "b", size: 1 } },
    ]);
    const second = await client.getChangesPage(token, first.nextPageToken);
    expect(second.changes).toEqual([{ fileId: a, removed: true }]);
    expect(second.newStartPageToken).toBeDefined();
    await expect(client.deleteFile(token, a)).resolves.toBeUndefined();
    expect(await client.downloadBlob(token, b)).toEqual(new Uint8Array([0x32]));
  });

  it.each([
    ["limit 0", "0", "10", { limitBytes: null, usedBytes: 10, freeBytes: null }],
    ["no limit", undefined, "10", { limitBytes: null, usedBytes: 10, freeBytes: null }],
    ["15 GB limit, 16 GB used", "15000000000", "16000000000", { limitBytes: 15e9, usedBytes: 16e9, freeBytes: 0 }],
    ["room left", "1000", "250", { limitBytes: 1000, usedBytes: 250, freeBytes: 750 }],
  ])("reads the quota: %s", async (_name, limit, usage, quota) => {
    standin.account = { email: "a@b.c", limit, usage };
    expect(await client.getStorageQuota(token)).toEqual(quota);
  });

  it("reads quota values that are missing, negative or not numbers as unknown", () => {
    expect(toDriveQuota({ limit: "-5", used: "abc" })).toEqual({ limitBytes: null, usedBytes: 0, freeBytes: null });
    expect(toDriveQuota({ limit: 100, used: 40, remaining: "7" })).toEqual({ limitBytes: 100, usedBytes: 40, freeBytes: 7 });
  });
});

describe("the drive's failures", () => {
  it("finds and updates a file whose create answer was lost, leaving no duplicate", async () => {
    standin.dropAfterCreate();
    const bytes = new TextEncoder().encode("sealed");
    await expect(client.uploadBlob(token, "images/c.png", bytes)).rejects.toThrow(/^POST \/upload\/drive\/v3\/files: /);
    const id = await client.uploadBlob(token, "images/c.png", bytes);
    expect(standin.byName("images/c.png").map((file) => file.id)).toEqual([id]);
    expect(calls().slice(-2)).toEqual(["GET /drive/v3/files", `PATCH /upload/drive/v3/files/${id}`]);
  });

  it("downloads a damaged file as it is: the flipped byte reaches the caller", async () => {
    const id = standin.put("images/d.png", new Uint8Array([1, 2, 3]));
    standin.flipStoredByte(id, 1);
    expect([...(await client.downloadBlob(token, id))]).toEqual([1, 3, 3]);
  });

  it("counts the peak of requests in flight", async () => {
    // Held until all three have arrived, so a slow machine cannot answer one before the next is sent.
    standin.holdUntilInFlight(3);
    const id = standin.put("a", "1");
    await Promise.all([1, 2, 3].map(() => client.downloadBlob(token, id)));
    expect(standin.peakInFlight()).toBe(3);
  });

  it("names a dropped request's method and path, and classes it transient", async () => {
    standin.drop("GET /drive/v3/files");
    const failure = (await client.listAllFiles(token).catch((error: unknown) => error)) as Error;
    expect(failure).toBeInstanceOf(TypeError);
    expect(failure.message).toMatch(/^GET \/drive\/v3\/files: /);
    expect(classifySyncError(failure)).toBe("transient");
  });

  it.each([
    ["429 with seconds", 429, "rateLimitExceeded", "7", 7, "rate_limited"],
    ["403 quota", 403, "storageQuotaExceeded", undefined, null, "quota_exceeded"],
    ["403 other", 403, "forbidden", undefined, null, "fatal"],
    ["401", 401, "authError", undefined, null, "auth"],
    ["503", 503, "backendError", undefined, null, "transient"],
  ])("%s becomes a SyncHttpError with status, reason and Retry-After", async (_name, status, reason, retryAfter, seconds, errorClass) => {
    standin.fail({ match: "GET /drive/v3/about", status, reason, retryAfter });
    const failure = (await client.getConnectedAccountEmail(token).catch((error: unknown) => error)) as SyncHttpError;
    expect(failure).toBeInstanceOf(SyncHttpError);
    expect(failure).toMatchObject({ name: "SyncHttpError", message: `Drive about.get failed: ${status}`, status, reason });
    expect(failure.retryAfterSeconds).toBe(seconds);
    expect(classifySyncError(failure)).toBe(errorClass);
  });

  it("turns a Retry-After date into the seconds until then", async () => {
    const at = new Date(Date.now() + 90_000).toUTCString();
    standin.fail({ match: "GET /drive/v3/files", status: 429, retryAfter: at });
    const failure = (await client.findFileByName(token, "x").catch((error: unknown) => error)) as SyncHttpError;
    expect(failure.retryAfterSeconds).toBeGreaterThanOrEqual(88);
    expect(failure.retryAfterSeconds).toBeLessThanOrEqual(90);
  });

  it("fails a success answer without the expected JSON, as a fatal failure", async () => {
    const answers = ["not json", "[]", "{}", '{"files": {}}', '{"files": [{"id": 1}]}'];
    vi.stubGlobal("fetch", async () => new Response(answers.shift(), { status: 200 }));
    for (let i = 0; i < 5; i += 1) {
      const failure = await client.listAllFiles(token).catch((error: unknown) => error);
      expect(failure, `answer ${i}`).toBeInstanceOf(Error);
      expect(classifySyncError(failure)).toBe("fatal");
    }
    vi.stubGlobal("fetch", async () => new Response("{}", { status: 200 }));
    for (const call of [
      () => client.getStartCursor(token),
      () => client.uploadBlob(token, "n", new Uint8Array(), undefined),
      () => client.refreshAccessToken("r"),
    ]) {
      await expect(call()).rejects.toThrow(/answered without/);
    }
  });

  it("keeps the refresh token out of a failed token answer's text", async () => {
    vi.stubGlobal("fetch", async () => new Response('{"error":"invalid_grant","echo":"rt-secret-1"}', { status: 400 }));
    const failure = (await client.refreshAccessToken("rt-secret-1").catch((error: unknown) => error)) as Error;
    expect(failure.message).toBe('Google token endpoint returned 400: {"error":"invalid_grant","echo":"[redacted]"}');
  });
});

/** Bytes whose every 4-byte word differs, so a chunk joined at the wrong offset shows. */
function pattern(length: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(length);
  const view = new DataView(bytes.buffer);
  for (let at = 0; at + 4 <= length; at += 4) view.setUint32(at, at);
  return bytes;
}

describe("as strict as the service", () => {
  it("answers a create with the file resource and a failure with the reference's error body", async () => {
    const create = await fetch(`${standin.url}/upload/drive/v3/files?uploadType=multipart`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "multipart/related; boundary=b" },
      body: '--b\r\nContent-Type: application/json\r\n\r\n{"name":"n","parents":["appDataFolder"]}\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\nx\r\n--b--',
    });
    expect(await create.json()).toEqual({ kind: "drive#file", id: expect.any(String), name: "n", mimeType: "application/octet-stream" });
    standin.expireAccessTokens();
    const refused = await fetch(`${standin.url}/drive/v3/about?fields=user`, { headers: { Authorization: `Bearer ${token}` } });
    expect(refused.status).toBe(401);
    expect(await refused.json()).toEqual({
      error: {
        code: 401,
        message: "Invalid Credentials",
        errors: [
          { message: "Invalid Credentials", domain: "global", reason: "authError", location: "Authorization", locationType: "header" },
        ],
        status: "UNAUTHENTICATED",
      },
    });
  });

  it("takes a chunk sent again without damage, and answers a finished session's status query with the file", async () => {
    const unit = 256 * 1024;
    const bytes = pattern(3 * unit + 10);
    const auth = { Authorization: `Bearer ${token}` };
    const open = await fetch(`${standin.url}/upload/drive/v3/files?uploadType=resumable&fields=id,size,md5Checksum`, {
      method: "POST",
      headers: { ...auth, "Content-Type": "application/json", "X-Upload-Content-Length": String(bytes.length) },
      body: JSON.stringify({ name: "n", parents: ["appDataFolder"] }),
    });
    const session = open.headers.get("location")!;
    const put = (first: number, end: number) =>
      fetch(session, {
        method: "PUT",
        headers: { ...auth, "Content-Range": first < 0 ? `bytes */${bytes.length}` : `bytes ${first}-${end - 1}/${bytes.length}` },
        body: first < 0 ? new Uint8Array(0) : bytes.subarray(first, end),
      });
    expect((await put(0, 2 * unit)).headers.get("range")).toBe(`bytes=0-${2 * unit - 1}`);
    expect((await put(0, unit)).headers.get("range")).toBe(`bytes=0-${2 * unit - 1}`);
    const last = await put(2 * unit, bytes.length);
    const file = { id: expect.any(String), size: String(bytes.length), md5Checksum: createHash("md5").update(bytes).digest("hex") };
    expect(await last.json()).toEqual(file);
    const status = await put(-1, 0);
    expect(status.status).toBe(200);
    expect(await status.json()).toEqual(file);
    expect(standin.byName("n")[0]!.bytes.equals(Buffer.from(bytes))).toBe(true);
  });

  it("refuses a multipart create or media update over 5 MB", async () => {
    const big = pattern(SIMPLE_UPLOAD_MAX_BYTES + 1);
    const id = standin.put("images/big.png", "x");
    for (const [url, init] of [
      [`/upload/drive/v3/files/${id}?uploadType=media`, { method: "PATCH", body: big }],
      [
        "/upload/drive/v3/files?uploadType=multipart",
        {
          method: "POST",
          headers: { "Content-Type": "multipart/related; boundary=b" },
          body: new Blob([
            '--b\r\nContent-Type: application/json\r\n\r\n{"name":"n","parents":["appDataFolder"]}\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\n',
            big,
            "\r\n--b--",
          ]),
        },
      ],
    ] as const) {
      const headers = new Headers((init as RequestInit).headers);
      headers.set("Authorization", `Bearer ${token}`);
      const response = await fetch(`${standin.url}${url}`, { ...(init as RequestInit), headers });
      expect(response.status, url).toBe(413);
    }
  });
});

describe("large originals", () => {
  const CHUNK = 1024 * 1024;

  it("go up as a resumable session in chunks of 256 KiB multiples, and resume from the acknowledged offset after a dropped chunk", async () => {
    client = new GoogleDriveClient(googleDriveConfigAt(standin.url), { chunkBytes: CHUNK });
    const bytes = pattern(6 * CHUNK + 1000);
    standin.drop("PUT /upload/drive/v3/files", 1, 2);
    await expect(client.uploadBlob(token, "images/big.png", bytes)).rejects.toThrow(/^PUT \/upload\/drive\/v3\/files: /);
    const id = await client.uploadBlob(token, "images/big.png", bytes);
    expect(standin.files.get(id)!.bytes.equals(Buffer.from(bytes))).toBe(true);
    expect(standin.byName("images/big.png")).toHaveLength(1);
    const sent = standin.log.filter((entry) => entry.method === "PUT").map((entry) => entry.range);
    expect(sent).toEqual([
      [0, CHUNK - 1],
      [CHUNK, 2 * CHUNK - 1],
      [2 * CHUNK, 3 * CHUNK - 1],
      null,
      [2 * CHUNK, 3 * CHUNK - 1],
      [3 * CHUNK, 4 * CHUNK - 1],
      [4 * CHUNK, 5 * CHUNK - 1],
      [5 * CHUNK, 6 * CHUNK - 1],
      [6 * CHUNK, 6 * CHUNK + 999],
    ]);
    // One session: the second attempt asked where the first stopped instead of starting again.
    expect(calls().filter((call) => call === "POST /upload/drive/v3/files")).toHaveLength(1);
    expect(standin.log.find((entry) => entry.method === "POST")!.query).toContainEqual(["uploadType", "resumable"]);
  });

  it("replace a known file through a session of its own, and a small one still goes as one request", async () => {
    client = new GoogleDriveClient(googleDriveConfigAt(standin.url), { chunkBytes: CHUNK });
    const id = standin.put("images/big.png", "old");
    const bytes = pattern(SIMPLE_UPLOAD_MAX_BYTES + 5);
    expect(await client.uploadBlob(token, "images/big.png", bytes, id)).toBe(id);
    expect(standin.files.get(id)!.bytes.equals(Buffer.from(bytes))).toBe(true);
    expect(calls()[0]).toBe(`PATCH /upload/drive/v3/files/${id}`);
    expect(standin.log[0]!.query).toEqual([
      ["uploadType", "resumable"],
      ["fields", "id,size,md5Checksum"],
    ]);
    standin.log.length = 0;
    await client.uploadBlob(token, "images/small.png", pattern(SIMPLE_UPLOAD_MAX_BYTES), undefined, { absent: true });
    expect(calls()).toEqual(["POST /upload/drive/v3/files"]);
    expect(standin.log[0]!.query).toEqual([["uploadType", "multipart"]]);
  });
});

describe("a resumable session whose answers cannot be taken at their word", () => {
  const CHUNK = 1024 * 1024;
  const NAME = "images/big.png";
  // Seven chunks: six whole, one of 1,000 bytes.
  const bytes = pattern(6 * CHUNK + 1000);
  const puts = () => standin.log.filter((entry) => entry.method === "PUT");
  const opened = () => standin.log.filter((entry) => entry.method === "POST").length;
  const stored = (id: string) => standin.files.get(id)!.bytes.equals(Buffer.from(bytes));

  beforeEach(() => {
    client = new GoogleDriveClient(googleDriveConfigAt(standin.url), { chunkBytes: CHUNK });
  });

  it.each([
    ["repeat the Range without taking the chunk", "stall", /took no new bytes in 3 answers/, 5],
    ["carry no Range", "stall-no-range", /took no new bytes in 3 answers/, 5],
    ["acknowledge bytes it was never sent", "overclaim", /acknowledged bytes it was not sent/, 3],
  ] as const)("that %s end the file with an upload error, every Content-Range valid", async (_name, kind, message, requests) => {
    standin.misanswerChunks(kind, 50, 2);
    const failure = await client.uploadBlob(token, NAME, bytes).catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: "DriveUploadError", message: expect.stringMatching(message) });
    expect(classifySyncError(failure)).toBe("fatal");
    expect(puts()).toHaveLength(requests);
    for (const { range } of puts()) expect(range![0] <= range![1] && range![1] < bytes.length, String(range)).toBe(true);
    expect(standin.byName(NAME)).toEqual([]);
  });

  it.each([
    ["404: forgotten", () => standin.expireSessions()],
    ["410", () => standin.fail({ match: "PUT /upload/drive/v3/files", status: 410 })],
  ])("that expired in the middle (%s) starts over from byte 0 once, and the file is stored whole", async (_name, expire) => {
    standin.after("PUT /upload/drive/v3/files", 2, expire);
    const id = await client.uploadBlob(token, NAME, bytes);
    expect(stored(id)).toBe(true);
    expect(standin.byName(NAME)).toHaveLength(1);
    expect(opened()).toBe(2);
    expect(puts().map((entry) => entry.range![0] / CHUNK)).toEqual([0, 1, 2, 0, 1, 2, 3, 4, 5, 6]);
  });

  it("that expires again after starting over ends the file with an upload error", async () => {
    standin.after("PUT /upload/drive/v3/files", 2, () => {
      standin.expireSessions();
      standin.after("PUT /upload/drive/v3/files", 2, () => standin.expireSessions());
    });
    const failure = await client.uploadBlob(token, NAME, bytes).catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: "DriveUploadError", message: expect.stringMatching(/session expired again/) });
    expect(classifySyncError(failure)).toBe("fatal");
    expect(opened()).toBe(2);
  });

  it("carries the renewed token on every later chunk: an expiry costs one refused chunk", async () => {
    setTokenRenewal(async () => standin.issueAccessToken());
    standin.after("PUT /upload/drive/v3/files", 2, () => standin.expireAccessTokens());
    const id = await client.uploadBlob(token, NAME, bytes);
    expect(stored(id)).toBe(true);
    expect(standin.log.filter((entry) => entry.status === 401)).toHaveLength(1);
    expect(puts()).toHaveLength(8);
  });

  it.each([
    ["a flipped byte", "flip", /the drive's checksum of the stored file differs/],
    ["its last byte lost", "short", new RegExp(`the drive stored ${bytes.length - 1} bytes of ${bytes.length}`)],
  ] as const)("whose file is stored with %s ends the file with an upload error", async (_name, kind, message) => {
    standin.damageNextSession(kind);
    const failure = await client.uploadBlob(token, NAME, bytes).catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: "DriveUploadError", message: expect.stringMatching(message) });
    expect(classifySyncError(failure)).toBe("fatal");
    // The next try replaces the damaged file rather than adding a second one.
    const id = await client.uploadBlob(token, NAME, bytes);
    expect(stored(id)).toBe(true);
    expect(standin.byName(NAME)).toHaveLength(1);
  });

  it("whose last answer was lost answers the status query with the file: no second copy under search lag", async () => {
    standin.searchLag = true;
    standin.dropAfterCreate();
    await expect(client.uploadBlob(token, NAME, bytes)).rejects.toThrow(/^PUT \/upload\/drive\/v3\/files: /);
    const id = await client.uploadBlob(token, NAME, bytes);
    expect(standin.byName(NAME).map((file) => file.id)).toEqual([id]);
    expect(stored(id)).toBe(true);
    expect(puts().at(-1)!.range).toBeNull();
  });
});

describe("name search that lags behind a create", () => {
  it("still finds the files this client created, preferred, and not ones deleted since", async () => {
    standin.put("sync_manifest.json.enc", "another device's");
    standin.searchLag = true;
    const mine = await client.uploadBlob(token, "metadata/d.json.gz.enc", new Uint8Array([1]), undefined, { absent: true });
    expect(await client.findFileByName(token, "metadata/d.json.gz.enc")).toEqual({ id: mine, name: "metadata/d.json.gz.enc" });
    // A second write of the name updates this client's file instead of creating another.
    await client.uploadBlob(token, "metadata/d.json.gz.enc", new Uint8Array([2]));
    expect(standin.byName("metadata/d.json.gz.enc").map((file) => [...file.bytes])).toEqual([[2]]);

    const ours = await client.uploadBlob(token, "sync_manifest.json.enc", new Uint8Array([3]), undefined, { absent: true });
    expect(await client.findFileByName(token, "sync_manifest.json.enc")).toEqual({ id: ours, name: "sync_manifest.json.enc" });
    expect((await client.findFilesByName(token, "sync_manifest.json.enc")).map((file) => file.id)).toHaveLength(2);

    standin.remove(mine);
    expect(await client.findFileByName(token, "metadata/d.json.gz.enc")).toBeNull();
  });
});

describe("an access token the drive no longer takes", () => {
  it("is renewed once and the request sent again; a renewed token also refused stays a 401", async () => {
    const renewed: string[] = [];
    setTokenRenewal(async (provider, rejected) => {
      renewed.push(`${provider} ${rejected === token}`);
      return standin.issueAccessToken();
    });
    standin.expireAccessTokens();
    expect(await client.getConnectedAccountEmail(token)).toBe("user@example.com");
    const id = await client.uploadBlob(token, "images/a.png", new Uint8Array([1]), undefined, { absent: true });
    expect(standin.files.get(id)!.bytes).toEqual(Buffer.from([1]));
    expect(renewed).toEqual(["google_drive true", "google_drive true"]);
    expect(standin.log.map((entry) => `${entry.method} ${entry.status}`)).toEqual(["GET 401", "GET 200", "POST 401", "POST 200"]);

    setTokenRenewal(async () => token);
    const failure = await client.getStorageQuota(token).catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: "SyncHttpError", status: 401 });
    expect(standin.log.slice(-2).map((entry) => entry.status)).toEqual([401, 401]);
  });
});

/** Answers every file-list request with one file and the next token `nextToken` gives. */
function pagingDrive(nextToken: (page: number) => string): { requests: () => number } {
  let page = 0;
  vi.stubGlobal("fetch", async () => {
    page += 1;
    const body = { files: [{ id: `f${page}`, name: `images/${page}.png` }], nextPageToken: nextToken(page) };
    return new Response(JSON.stringify(body), { status: 200, headers: { "content-type": "application/json" } });
  });
  return { requests: () => page };
}

describe("listing a drive that keeps paging", () => {
  it.each([
    ["repeats its page token", () => "same", 2, "Drive file list stopped: the drive repeated a page token"],
    ["comes back to an earlier token", (page: number) => String(page % 3), 4, "Drive file list stopped: the drive repeated a page token"],
    [
      "never stops paging",
      (page: number) => `t${page}`,
      MAX_DRIVE_LIST_PAGES,
      `Drive file list stopped: the drive kept paging past ${MAX_DRIVE_LIST_PAGES} pages`,
    ],
  ])(
    "ends the listing with a clear error when it %s",
    async (_name, nextToken, requests, message) => {
      const drive = pagingDrive(nextToken);
      const failure = await client.listAllFiles(token).catch((error: unknown) => error);
      expect(failure).toMatchObject({ name: "DrivePagingError", message });
      expect(classifySyncError(failure)).toBe("fatal");
      expect(drive.requests()).toBe(requests);
      // Thousands of answers on a busy machine.
    },
    60_000,
  );

  it("lets the same token through once per listing, in a fresh listing again", () => {
    for (let listing = 0; listing < 2; listing += 1) {
      const tokens = new PageTokens("Drive changes.list");
      tokens.next("41");
      expect(() => tokens.next("41")).toThrow("Drive changes.list stopped: the drive repeated a page token");
    }
  });
});

describe("names in a lookup", () => {
  it.each([
    ["a backslash", "images\\a.png", "images\\\\a.png"],
    ["a trailing backslash", "back\\", "back"],
    ["a quote", "it's", "its"],
    ["a backslash before a quote", "a\\'b", "a'b"],
  ])("finds a name with %s, and not the name it would turn into unescaped", async (_name, name, lookalike) => {
    const wanted = standin.put(name, "1");
    standin.put(lookalike, "2");
    expect(await client.findFileByName(token, name)).toEqual({ id: wanted, name });
    expect((await client.findFilesByName(token, name)).map((file) => file.id)).toEqual([wanted]);
  });
});
