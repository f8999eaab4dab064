// @vitest-environment node
// A drive whose listing never ends, and names the query language must escape: the file list
// against the stand-in drive, and against answers made in the test where a drive misbehaves.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { start, type DriveStandin } from "../../../e2e/standins/drive";
import { classifySyncError } from "../run/errorClasses";
import { GoogleDriveClient, MAX_DRIVE_LIST_PAGES, PageTokens } from "./driveClient";
import { googleDriveConfigAt } from "./driveConfig";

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
  await standin.stop();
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
