// A name the drive holds twice. A create the drive received but never answered (the run was
// stopped, or the answer was lost on the way) may still be stored after the next run listed the
// names and created that name again. Such names are watched per provider and looked up once the
// next push is done; a name held more than once keeps one copy, so every device reads and updates
// the same file.
import type { DriveClient, DriveFile } from "../drive/driveClient";

/** How long the drive is given to finish a create it received before its name is looked up. */
export const UNANSWERED_SETTLE_MS = 3000;
/** How long a name found once stays watched, in case its create is stored later still. */
export const UNANSWERED_WATCH_MS = 10 * 60 * 1000;

const unanswered = new Map<string, Map<string, number>>();

/** An upload of `path` went out and got no answer: a create it sent may still be stored. */
export function noteUnansweredUpload(provider: string, path: string, at = Date.now()): void {
  let names = unanswered.get(provider);
  if (!names) unanswered.set(provider, (names = new Map()));
  names.set(path, at);
}

/** Names watched for the provider, with when their upload went unanswered. */
export function watchedNames(provider: string): ReadonlyMap<string, number> {
  return unanswered.get(provider) ?? new Map();
}

/** Whether a failed upload attempt ended without an answer from the drive. */
export function isUnanswered(error: unknown): boolean {
  return error instanceof TypeError || (error instanceof Error && error.name === "AbortError");
}

/** Every copy of a name on the drive, oldest first. */
async function copiesOf(client: DriveClient, token: string, name: string): Promise<DriveFile[]> {
  if (client.findFilesByName) return client.findFilesByName(token, name);
  const file = await client.findFileByName(token, name);
  return file ? [file] : [];
}

/**
 * Leaves one of a name's copies (oldest first) on the drive: the one `keepId` names (this
 * device's checkpoint, which its next update goes to), else the newest. Answers the kept id.
 */
async function keepOneCopy(
  client: DriveClient,
  token: string,
  copies: readonly DriveFile[],
  keepId: string | null,
): Promise<string | null> {
  const kept = copies.find((copy) => copy.id === keepId) ?? copies.at(-1);
  if (!kept) return null;
  for (const copy of copies) if (copy.id !== kept.id) await client.deleteFile(token, copy.id);
  return kept.id;
}

export interface WatchDeps {
  client: DriveClient;
  token: () => Promise<string>;
  /** The remote id this device's checkpoint has for a name. */
  remoteIdOf: (path: string) => string | null;
  sleep: (ms: number) => Promise<void>;
  now?: () => number;
}

/**
 * Looks up every watched name once the youngest has had time to settle: a name held twice keeps
 * one copy and leaves the watch; a name held once stays watched until its watch ends.
 */
export async function settleUnansweredCreates(provider: string, deps: WatchDeps): Promise<void> {
  const names = unanswered.get(provider);
  if (!names || names.size === 0) return;
  const now = deps.now ?? (() => Date.now());
  const wait = Math.max(...names.values()) + UNANSWERED_SETTLE_MS - now();
  if (wait > 0) await deps.sleep(wait);
  for (const [name, at] of [...names]) {
    const token = await deps.token();
    const copies = await copiesOf(deps.client, token, name);
    if (copies.length > 1) {
      await keepOneCopy(deps.client, token, copies, deps.remoteIdOf(name));
      names.delete(name);
    } else if (now() - at >= UNANSWERED_WATCH_MS) {
      names.delete(name);
    }
  }
}
