// @vitest-environment node
// Names sent without an answer, settled against the stand-in drive on 127.0.0.1.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { start, type DriveStandin } from "../../../e2e/standins/drive";
import { GoogleDriveClient } from "../drive/driveClient";
import { googleDriveConfigAt } from "../drive/driveConfig";
import {
  isUnanswered,
  noteUnansweredUpload,
  settleUnansweredCreates,
  UNANSWERED_SETTLE_MS,
  UNANSWERED_WATCH_MS,
  watchedNames,
} from "./duplicateNames";

let standin: DriveStandin;
let client: GoogleDriveClient;

beforeEach(async () => {
  standin = await start();
  client = new GoogleDriveClient(googleDriveConfigAt(standin.url));
});

afterEach(async () => {
  await standin.stop();
});

describe("names whose upload got no answer", () => {
  it("wait to settle, keep the recorded copy (else the newest) of a name held twice, and stay watched while found once", async () => {
    const provider = "settle-test";
    const token = standin.issueAccessToken();
    const now = 1_000_000_000;
    const recordedOld = standin.put("images/a/a.png", "old");
    const lateA = standin.put("images/a/a.png", "late");
    standin.put("images/b/b.png", "first");
    const newestB = standin.put("images/b/b.png", "second");
    standin.put("images/c/c.png", "once");
    standin.put("images/d/d.png", "once");
    noteUnansweredUpload(provider, "images/a/a.png", now - 500);
    noteUnansweredUpload(provider, "images/b/b.png", now - 1000);
    noteUnansweredUpload(provider, "images/c/c.png", now - 2000);
    noteUnansweredUpload(provider, "images/d/d.png", now - UNANSWERED_WATCH_MS);
    const slept: number[] = [];
    await settleUnansweredCreates(provider, {
      client,
      token: async () => token,
      remoteIdOf: (path) => (path === "images/a/a.png" ? recordedOld : null),
      sleep: async (ms) => void slept.push(ms),
      now: () => now,
    });
    expect(slept).toEqual([UNANSWERED_SETTLE_MS - 500]);
    expect(standin.byName("images/a/a.png").map((file) => file.id)).toEqual([recordedOld]);
    expect(standin.files.has(lateA)).toBe(false);
    expect(standin.byName("images/b/b.png").map((file) => file.id)).toEqual([newestB]);
    expect([...watchedNames(provider).keys()]).toEqual(["images/c/c.png"]);
  });

  it("keep this device's recorded copy when name search does not show it yet", async () => {
    const provider = "settle-lag-test";
    const token = standin.issueAccessToken();
    const name = "images/e/e.png";
    standin.put(name, "stray");
    standin.put(name, "late");
    standin.searchLag = true;
    const mine = await client.uploadBlob(token, name, new TextEncoder().encode("mine"), undefined, { absent: true });
    noteUnansweredUpload(provider, name, 0);
    await settleUnansweredCreates(provider, {
      client,
      token: async () => token,
      remoteIdOf: () => mine,
      sleep: async () => {},
      now: () => UNANSWERED_SETTLE_MS,
    });
    expect(standin.byName(name).map((file) => file.id)).toEqual([mine]);
  });

  it("are the failures that got no answer: a network failure or a stop, not a drive's refusal", () => {
    const stopped = new DOMException("The operation was aborted.", "AbortError");
    const refused = Object.assign(new Error("Drive upload (create) failed: 503"), { name: "SyncHttpError" });
    expect([new TypeError("POST /upload/drive/v3/files: Failed to fetch"), stopped, refused].map(isUnanswered)).toEqual([
      true,
      true,
      false,
    ]);
  });
});
