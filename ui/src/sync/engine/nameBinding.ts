// Binding every object on a drive to its name. Earlier builds sealed objects without their
// remote name, and such a blob opens under any name: until the drive is known bound, a push seals
// the name-less ones it finds again, for their names, in place, but only those it can prove
// belong there, and only over the very version it read.
import { isNotFoundError } from "../drive/errors";
import { Md5 } from "../drive/md5";
import { encryptBlob, openBlob, sha256Hex } from "../formats/e2ee";
import { SYNC_MANIFEST_NAME, SYNC_SALT_NAME } from "../formats/metadataBundle";
import { takesRemoteName } from "./download";
import { withSyncRetry, DEFAULT_RETRY } from "./retry";
import { CheckpointMap, RunContext, retryOnce } from "./runContext";
import { runWorkers } from "./transferWorkers";

/** Objects looked at, and sealed again, at once. */
const BINDING_CONCURRENCY = 3;

/**
 * Seals again, for its name, each object on the drive that opens only without one. A name-less
 * blob opens under any name, so it is sealed for a name only when this device can prove it
 * belongs there: its checkpoint of the name records this very object with these very bytes,
 * which it sealed there itself or took in from there. Anything else is left as it is, and the
 * drive is not bound yet. The sealed blob goes back only over the version that was read: the
 * drive's checksum of the object is read again just before the write, and the write never
 * creates the name again, so an object another device changed or deleted meanwhile is left to
 * the next run. Objects under names a pull never takes are no matter. Answers whether every
 * object a pull takes is now bound.
 */
export async function sealNamelessObjects(run: RunContext, checkpoints: CheckpointMap): Promise<boolean> {
  const { client, key, control } = run;
  const files = await retryOnce(run, async () => client.listAllFiles(await run.token()));
  const seen = new Set<string>();
  const candidates = files.filter((file) => {
    if (file.name === SYNC_SALT_NAME || file.name === SYNC_MANIFEST_NAME || !takesRemoteName(file.name)) return false;
    if (run.names.sealedForName.has(file.name) && !run.names.nameless.has(file.name)) return false;
    if (seen.has(file.id)) return false;
    seen.add(file.id);
    return true;
  });
  let complete = true;
  let stopped = false;
  let next = 0;
  const retry = { ...DEFAULT_RETRY, sleep: (ms: number) => control.sleep(ms), shouldStop: () => stopped || control.isAborted() };
  await runWorkers(BINDING_CONCURRENCY, candidates.length, async () => {
    while (!stopped && !control.isAborted() && next < candidates.length) {
      const file = candidates[next++]!;
      let sealed: Uint8Array;
      try {
        sealed = await withSyncRetry(async () => client.downloadBlob(await run.token(), file.id), retry);
      } catch (error) {
        if (isNotFoundError(error)) continue;
        stopped = true;
        return;
      }
      let opened;
      try {
        opened = await openBlob(key, sealed, file.name);
      } catch {
        // No form opens it: no name-less blob, and nothing a pull takes (it skips it as unreadable).
        continue;
      }
      if (opened.bound) continue;
      const record = checkpoints.get(file.name);
      if (record?.remoteId !== file.id || record.contentSha256 !== (await sha256Hex(opened.plain)) || !client.getChecksum) {
        complete = false;
        continue;
      }
      const read = new Md5().update(sealed).hex();
      const resealed = await encryptBlob(key, opened.plain, file.name);
      try {
        const current = await withSyncRetry(async () => client.getChecksum!(await run.token(), file.id), retry);
        if (current !== read) {
          complete = false;
          continue;
        }
        await withSyncRetry(async () => client.uploadBlob(await run.token(), file.name, resealed, file.id, { replaceOnly: true }), retry);
        run.names.nameless.delete(file.name);
      } catch (error) {
        complete = false;
        if (isNotFoundError(error)) continue;
        stopped = true;
        return;
      }
    }
  });
  return complete && !stopped && !control.isAborted();
}
