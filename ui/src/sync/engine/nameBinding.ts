// Binding every object on a drive to its name. Earlier builds sealed objects without their
// remote name, and such a blob opens under any name: until the drive's manifest says all of its
// objects are bound, a push seals the name-less ones it finds again, for their names, in place.
import { isNotFoundError } from "../drive/errors";
import { encryptBlob, openBlob } from "../formats/e2ee";
import { SYNC_MANIFEST_NAME, SYNC_SALT_NAME } from "../formats/metadataBundle";
import { withSyncRetry, DEFAULT_RETRY } from "./retry";
import { RunContext, retryOnce } from "./runContext";
import { runWorkers } from "./transferWorkers";

/** Objects looked at, and sealed again, at once. */
const BINDING_CONCURRENCY = 3;

/**
 * Seals again, for its name, every object on the drive that opens only without one, leaving
 * out the objects this run already knows are bound (`boundIds`, and what its pull opened).
 * Answers whether every readable object on the drive is now bound; an object no form opens
 * is no name-less blob and is left alone (a pull skips it as unreadable).
 */
export async function sealNamelessObjects(run: RunContext, boundIds: ReadonlySet<string>): Promise<boolean> {
  const { client, key, control } = run;
  const files = await retryOnce(run, async () => client.listAllFiles(await run.token()));
  const seen = new Set<string>();
  const candidates = files.filter((file) => {
    if (file.name === SYNC_SALT_NAME || file.name === SYNC_MANIFEST_NAME || boundIds.has(file.id)) return false;
    if (run.names.sealedForName.has(file.name) && !run.names.nameless.has(file.name)) return false;
    if (seen.has(file.id)) return false;
    seen.add(file.id);
    return true;
  });
  let complete = true;
  let next = 0;
  const retry = { ...DEFAULT_RETRY, sleep: (ms: number) => control.sleep(ms), shouldStop: () => !complete || control.isAborted() };
  await runWorkers(BINDING_CONCURRENCY, candidates.length, async () => {
    while (complete && !control.isAborted() && next < candidates.length) {
      const file = candidates[next++]!;
      let sealed: Uint8Array;
      try {
        sealed = await withSyncRetry(async () => client.downloadBlob(await run.token(), file.id), retry);
      } catch (error) {
        if (isNotFoundError(error)) continue;
        complete = false;
        return;
      }
      let opened;
      try {
        opened = await openBlob(key, sealed, file.name);
      } catch {
        continue;
      }
      if (opened.bound) continue;
      const resealed = await encryptBlob(key, opened.plain, file.name);
      try {
        await withSyncRetry(async () => client.uploadBlob(await run.token(), file.name, resealed, file.id), retry);
        run.names.nameless.delete(file.name);
      } catch {
        complete = false;
        return;
      }
    }
  });
  return complete && !control.isAborted();
}
