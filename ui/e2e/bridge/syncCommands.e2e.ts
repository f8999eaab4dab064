import { mkdir, utimes, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { useIpcClientPage } from "../support/ipcClientPage";

const HASH = "AB".repeat(32);
const T1 = "2024-05-01 00:00:00";
const T2 = "2024-06-01 00:00:00";

describe("sync commands in Chromium against quillnook-devserver", () => {
  const ipc = useIpcClientPage();

  it("merges synced rows newest first, lists them as dirty and refuses an image row naming the database", async () => {
    const outcome = await ipc.page.evaluate(
      async ({ t1, t2 }) => {
        const { commands, unwrapCommandResult: unwrap } = window.quillnookIpc!;
        const persona = (stamp: string, name: string) => ({
          id: "p1",
          name,
          description: null,
          createdAt: t1,
          updatedAt: stamp,
          localUpdatedAt: stamp,
          isDeleted: false,
          targetCategories: null,
          icon: "user",
        });
        const image = (imageLocalPath: string) => ({
          id: "i1",
          imageLocalPath,
          thumbnailLocalPath: null,
          width: null,
          height: null,
          fileSizeBytes: null,
          originalName: "one.png",
          metadata: null,
          subjectType: null,
          subjectTypeSource: null,
          createdAt: t1,
          localUpdatedAt: t1,
          isDeleted: false,
          isDemo: false,
        });
        const first = unwrap(await commands.upsertSyncedPersona(persona(t2, "Ann")));
        const older = unwrap(await commands.upsertSyncedPersona(persona(t1, "Old")));
        const database = await commands.upsertSyncedSourceImage(image("quillnook.db"));
        const outside = await commands.upsertSyncedSourceImage(image("images/../quillnook.db"));
        const stored = unwrap(await commands.upsertSyncedSourceImage(image("images/i1/i1.png")));
        const chunk = unwrap(
          await commands.upsertSyncedPromptChunk({
            id: "c1",
            sourceImageId: "i1",
            category: "SUBJECT",
            textEn: "red hat",
            confidence: 0.5,
            createdAt: t1,
            localUpdatedAt: t1,
            isDeleted: false,
          }),
        );
        const orphan = await commands.upsertSyncedPersonaSourceImageMapping({
          id: "m1",
          personaId: "nobody",
          sourceImageId: "i1",
          localUpdatedAt: t1,
          isDeleted: false,
        });
        unwrap(
          await commands.upsertSyncedPersonaSourceImageMapping({
            id: "m1",
            personaId: "p1",
            sourceImageId: "i1",
            localUpdatedAt: t1,
            isDeleted: false,
          }),
        );
        return {
          first,
          older,
          database,
          outside,
          stored,
          chunk,
          orphan,
          personas: unwrap(await commands.listDirtyPersonas("")).map((p) => p.name),
          personasAfterT2: unwrap(await commands.listDirtyPersonas(t2)),
          images: unwrap(await commands.listDirtySourceImages("")).map((i) => i.imageLocalPath),
          chunks: unwrap(await commands.listDirtyPromptChunks("2024-01-01 00:00:00")).map((c) => c.id),
          mappings: unwrap(await commands.listDirtyPersonaSourceImageMappings("")).map((m) => m.personaId),
          translations: unwrap(await commands.listDirtyTagTranslations("")),
          nullSince: await commands.listDirtyPersonas(null as unknown as string),
        };
      },
      { t1: T1, t2: T2 },
    );

    expect(outcome.first.name).toBe("Ann");
    expect(outcome.older).toEqual(outcome.first);
    expect(outcome.database).toEqual({
      status: "error",
      error: "invalid path: not a stored path under images/: quillnook.db",
    });
    expect(outcome.outside).toEqual({
      status: "error",
      error: 'invalid path: not a plain relative storage path (segment ".."): images/../quillnook.db',
    });
    expect(outcome.stored.imageLocalPath).toBe("images/i1/i1.png");
    expect(outcome.chunk.textEn).toBe("red hat");
    expect(outcome.orphan).toEqual({ status: "error", error: "database error: FOREIGN KEY constraint failed" });
    expect(outcome).toMatchObject({
      personas: ["Ann"],
      personasAfterT2: [],
      images: ["images/i1/i1.png"],
      chunks: ["c1"],
      mappings: ["p1"],
      translations: [],
      nullSince: {
        status: "error",
        error: "invalid args `since` for command `list_dirty_personas`: invalid type: null, expected a string",
      },
    });
  });

  it("checkpoints a pulled file, sizes the pre-flight from it and keeps the device id", async () => {
    const file = join(ipc.server.dataDir, "images/i1/i1.png");
    await mkdir(join(ipc.server.dataDir, "images/i1"), { recursive: true });
    await writeFile(file, Buffer.alloc(1000, 7));
    await utimes(file, 1_700_000_000, 1_700_000_000);

    const outcome = await ipc.page.evaluate(async (hash) => {
      const { commands, unwrapCommandResult: unwrap } = window.quillnookIpc!;
      const scope = { includeOriginals: true, includeThumbnails: false };
      const before = unwrap(await commands.listSyncPendingFiles("google_drive", scope));
      const pulled = await commands.recordPulledFile("google_drive", "images/i1/i1.png", hash, "remote-1");
      const folder = await commands.recordPulledFile("google_drive", "images/i1", hash, null);
      const blank = await commands.recordPulledFile("  ", "images/i1/i1.png", hash, null);
      const blob = await commands.upsertSyncRecord("google_drive", {
        path: "personas/p1.json.enc",
        sizeBytes: 2.5,
        contentSha256: hash,
        localMtimeSecs: null,
        remoteId: null,
      });
      const negative = await commands.upsertSyncRecord("google_drive", {
        path: "personas/p1.json.enc",
        sizeBytes: -1,
        contentSha256: hash,
        localMtimeSecs: null,
        remoteId: null,
      });
      const records = unwrap(await commands.listSyncRecords("google_drive"));
      // The bundle: every row as the dirty lists write it, sealed.
      const lists = await Promise.all([
        commands.listDirtyPersonas(""),
        commands.listDirtySourceImages(""),
        commands.listDirtyPromptChunks(""),
        commands.listDirtyPersonaSourceImageMappings(""),
        commands.listDirtyTemplateFolders(""),
        commands.listDirtyPromptTemplates(""),
        commands.listDirtyTagTranslations(""),
      ]);
      let bundle = 28;
      for (const list of lists) {
        for (const row of unwrap(list as { status: "ok"; data: unknown[] })) bundle += JSON.stringify(row).length;
      }
      const summary = unwrap(await commands.getSyncLocalSummary("google_drive", "", scope));
      const upToDate = unwrap(await commands.getSyncLocalSummary("google_drive", "9999", scope));
      const after = unwrap(await commands.listSyncPendingFiles("google_drive", scope));
      const device = [unwrap(await commands.getDeviceInfo()), unwrap(await commands.getDeviceInfo())];
      const removed = unwrap(await commands.deleteSyncRecordsForProvider("google_drive"));
      return { before, pulled, folder, blank, blob, negative, records, bundle, summary, upToDate, after, device, removed };
    }, HASH);

    expect(outcome.before).toEqual([{ path: "images/i1/i1.png", sizeBytes: 1000, mtimeSecs: 1_700_000_000 }]);
    expect(outcome.pulled).toEqual({ status: "ok", data: null });
    expect(outcome.folder).toEqual({ status: "error", error: "not found: pulled file images/i1 is not on disk" });
    expect(outcome.blank).toEqual({ status: "error", error: "invalid input: sync provider must not be empty" });
    expect(outcome.blob).toEqual({ status: "ok", data: null });
    expect(outcome.negative).toEqual({
      status: "error",
      error: "invalid input: size_bytes must be a non-negative whole number, got -1",
    });
    const lower = HASH.toLowerCase();
    expect(outcome.records).toEqual([
      { path: "images/i1/i1.png", sizeBytes: 1000, contentSha256: lower, localMtimeSecs: 1_700_000_000, remoteId: "remote-1" },
      { path: "personas/p1.json.enc", sizeBytes: 3, contentSha256: lower, localMtimeSecs: null, remoteId: null },
    ]);
    const b = outcome.bundle;
    expect(outcome.summary).toEqual({
      totalFileCount: 2,
      totalBytes: b + 1028,
      pendingFileCount: 1,
      pendingBytes: b,
      missingFileCount: 0,
    });
    expect(outcome.upToDate).toEqual({ ...outcome.summary, pendingFileCount: 0, pendingBytes: 0 });
    expect(outcome.after).toEqual([]);
    expect(outcome.device[0]).toEqual(outcome.device[1]);
    expect(outcome.device[0].os).toBe("Linux");
    expect(outcome.device[0].deviceId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(outcome.removed).toBe(2);
  });
});
