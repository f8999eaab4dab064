// Resumable upload sessions: media too large for one request goes up in chunks through a session
// the drive opens, a retry of the same bytes resumes the session it left, and the stored file is
// checked against the bytes sent before it counts as stored.
import { CREATE_LABEL, type Credential, readJson, toSyncHttpError, UnexpectedAnswerError, UPDATE_LABEL } from "./driveRequests";
import { Md5 } from "./md5";

/** Every chunk of a resumable session but the last is a multiple of this. */
export const RESUMABLE_CHUNK_UNIT = 256 * 1024;
/** Large chunks keep the request count of a session low; a dropped one costs at most this much again. */
const DEFAULT_CHUNK_BYTES = 32 * RESUMABLE_CHUNK_UNIT;

/** Answers in a row that add no bytes to a resumable session, after which the upload gives it up. */
export const MAX_STALLED_SESSION_ANSWERS = 3;

/** What the final answer of a resumable session carries, so the stored file can be checked against the bytes sent. */
const SESSION_FILE_FIELDS = "id,size,md5Checksum";

/** A resumable upload the drive's answers cannot carry on or confirm: the file is not taken as stored. */
export class DriveUploadError extends Error {
  override name = "DriveUploadError";
  constructor(label: string, why: string) {
    super(`${label} failed: ${why}`);
  }
}

/**
 * How many bytes a resumable session holds, from a 308 answer's Range ("bytes=0-N"; none:
 * nothing yet). Null for a Range of another shape or past `sent`, the bytes sent through it.
 */
function heldBytes(response: Response, sent: number): number | null {
  const range = response.headers.get("range");
  if (range === null) return 0;
  const last = /^bytes=0-(\d+)$/.exec(range.trim())?.[1];
  if (last === undefined) return null;
  const held = Number(last) + 1;
  return held <= sent ? held : null;
}

/** The MD5 of an upload's bytes, taken as far as its chunks have gone out. */
class UploadChecksum {
  private readonly md5 = new Md5();
  private upTo = 0;
  private digest: string | null = null;
  constructor(private readonly bytes: Uint8Array) {}
  /** Hashes the bytes up to `end` not hashed yet. */
  advance(end: number): void {
    if (end <= this.upTo) return;
    this.md5.update(this.bytes.subarray(this.upTo, end));
    this.upTo = end;
  }
  hex(): string {
    this.advance(this.bytes.length);
    return (this.digest ??= this.md5.hex());
  }
}

/** An open resumable session, kept for the bytes it carries so a retry of the same upload resumes it. */
interface ResumableSession {
  url: string;
  name: string;
  label: string;
  /** The file the session replaces; undefined for a create. */
  fileId?: string;
  /** The end of the furthest chunk sent through the session: it cannot hold more. */
  sent: number;
  /** Shared by every session of the same bytes, so starting over hashes nothing twice. */
  checksum: UploadChecksum;
}

/** What the sessions need of the drive client: its requests, its name lookup and its note of the files it created. */
export interface SessionHost {
  readonly uploadBase: string;
  /** Sends a drive request; a 401 renews the token once (into the credential) and sends it again. */
  authorized(token: Credential, send: (token: string) => Promise<Response>): Promise<Response>;
  fetch(url: string, init: RequestInit): Promise<Response>;
  findFileByName(token: Credential, name: string): Promise<{ id: string } | null>;
  /** Notes a file the client created, which a name search may not show yet. */
  remember(name: string, id: string): void;
}

/** One client's resumable uploads, with the sessions they leave open for a retry of the same bytes. */
export class ResumableUploads {
  private readonly sessions = new WeakMap<Uint8Array, ResumableSession>();
  private readonly chunkBytes: number;

  constructor(
    private readonly host: SessionHost,
    chunk: number = DEFAULT_CHUNK_BYTES,
  ) {
    this.chunkBytes = Math.max(RESUMABLE_CHUNK_UNIT, chunk - (chunk % RESUMABLE_CHUNK_UNIT));
  }

  /** Opens a resumable session (POST for a new file, PATCH for a known one); answers its address, or the failed answer. */
  private async openSession(token: Credential, bytes: Uint8Array, target: { id: string } | { name: string }): Promise<string | Response> {
    const update = "id" in target;
    const path = `/files${update ? `/${encodeURIComponent(target.id)}` : ""}`;
    const response = await this.host.authorized(token, (current) =>
      this.host.fetch(`${this.host.uploadBase}${path}?uploadType=resumable&fields=${encodeURIComponent(SESSION_FILE_FIELDS)}`, {
        method: update ? "PATCH" : "POST",
        headers: {
          Authorization: `Bearer ${current}`,
          "Content-Type": "application/json; charset=UTF-8",
          "X-Upload-Content-Type": "application/octet-stream",
          "X-Upload-Content-Length": String(bytes.length),
        },
        body: JSON.stringify(update ? {} : { name: target.name, parents: ["appDataFolder"] }),
      }),
    );
    const url = response.ok ? response.headers.get("location") : null;
    if (!url) return response;
    await response.body?.cancel().catch(() => {});
    return url;
  }

  /** A new session for the bytes: an update of the known file while the drive has it, else of the file of that name, else a create. */
  private async startSession(
    token: Credential,
    name: string,
    bytes: Uint8Array,
    checksum: UploadChecksum,
    knownId: string | undefined,
    absent: boolean,
    replaceOnly = false,
  ): Promise<ResumableSession> {
    if (knownId) {
      const url = await this.openSession(token, bytes, { id: knownId });
      if (typeof url === "string") return { url, name, label: UPDATE_LABEL, fileId: knownId, sent: 0, checksum };
      if (url.status !== 404 || replaceOnly) throw await toSyncHttpError(UPDATE_LABEL, url);
    }
    const existing = absent && !knownId ? null : await this.host.findFileByName(token, name);
    const label = existing ? UPDATE_LABEL : CREATE_LABEL;
    const url = await this.openSession(token, bytes, existing ? { id: existing.id } : { name });
    if (typeof url !== "string") throw await toSyncHttpError(label, url);
    return { url, name, label, fileId: existing?.id, sent: 0, checksum };
  }

  /**
   * Sends the bytes through the session in chunks from where it stands; a session this upload
   * already opened is first asked how much it has, so a dropped connection costs at most one
   * chunk. Answers the drive's final answer (the file), or null when the session has expired.
   * The drive's 308 answers are not taken at their word: a Range past what was sent, or
   * MAX_STALLED_SESSION_ANSWERS answers in a row that add nothing, end the upload.
   */
  private async sendSession(
    token: Credential,
    bytes: Uint8Array,
    session: ResumableSession,
    resume: boolean,
  ): Promise<Record<string, unknown> | null> {
    const total = bytes.length;
    const put = (range: string, body: Uint8Array | null) =>
      this.host.authorized(token, (current) =>
        this.host.fetch(session.url, {
          method: "PUT",
          headers: { Authorization: `Bearer ${current}`, "Content-Range": `bytes ${range}/${total}` },
          body: (body ?? new Uint8Array(0)) as Uint8Array<ArrayBuffer>,
        }),
      );
    const give = (why: string) => {
      this.sessions.delete(bytes);
      return new DriveUploadError(session.label, why);
    };
    // A drive that takes only a sliver of each chunk still ends within this many answers.
    const maxAnswers = 2 * Math.ceil(total / this.chunkBytes) + MAX_STALLED_SESSION_ANSWERS;
    this.sessions.set(bytes, session);
    let response = resume ? await put("*", null) : null;
    let offset = 0;
    // What a resumed session holds is news; a new one holds nothing.
    let furthest = resume ? -1 : 0;
    let stalled = 0;
    let answers = 0;
    for (;;) {
      if (response) {
        if (response.status === 404 || response.status === 410) {
          this.sessions.delete(bytes);
          await response.body?.cancel().catch(() => {});
          return null;
        }
        if (response.ok) {
          this.sessions.delete(bytes);
          return readJson(session.label, response);
        }
        if (response.status !== 308) throw await toSyncHttpError(session.label, response);
        await response.body?.cancel().catch(() => {});
        const held = heldBytes(response, session.sent);
        if (held === null) throw give("the drive acknowledged bytes it was not sent");
        stalled = held > furthest ? 0 : stalled + 1;
        furthest = Math.max(furthest, held);
        answers += 1;
        if (stalled >= MAX_STALLED_SESSION_ANSWERS) throw give(`the drive took no new bytes in ${MAX_STALLED_SESSION_ANSWERS} answers`);
        if (answers > maxAnswers) throw give(`the drive took too little of each chunk in ${answers} answers`);
        offset = held;
      }
      if (offset >= total) {
        // Every byte is held but the session has not ended: ask how it stands.
        response = await put("*", null);
        continue;
      }
      const end = Math.min(total, offset + this.chunkBytes);
      session.sent = Math.max(session.sent, end);
      const answer = put(`${offset}-${end - 1}`, bytes.subarray(offset, end));
      // The chunk is hashed while it is on its way.
      session.checksum.advance(end);
      response = await answer;
    }
  }

  /**
   * The id of the file a session ended with, once its size, and its MD5 when the drive gives
   * one, match the bytes sent. A created file is remembered even when they do not, so the next
   * try replaces it instead of adding another.
   */
  private storedFile(session: ResumableSession, answer: Record<string, unknown>, bytes: Uint8Array): string {
    const { label } = session;
    const { id, size, md5Checksum } = answer;
    if (typeof id !== "string" || id === "") throw new UnexpectedAnswerError(label, "a file id");
    if (session.fileId === undefined) this.host.remember(session.name, id);
    // The reference writes the size as a decimal text.
    const stored = typeof size === "string" && /^\d{1,15}$/.test(size) ? Number(size) : null;
    if (stored === null) throw new UnexpectedAnswerError(label, "the stored size");
    if (stored !== bytes.length) throw new DriveUploadError(label, `the drive stored ${stored} bytes of ${bytes.length}`);
    if (md5Checksum !== undefined && (typeof md5Checksum !== "string" || md5Checksum.toLowerCase() !== session.checksum.hex())) {
      throw new DriveUploadError(label, "the drive's checksum of the stored file differs from the bytes sent");
    }
    return id;
  }

  async upload(token: Credential, name: string, bytes: Uint8Array, knownId?: string, absent = false, replaceOnly = false): Promise<string> {
    const open = this.sessions.get(bytes);
    const checksum = open?.checksum ?? new UploadChecksum(bytes);
    let session = open?.name === name ? open : null;
    for (let expired = 0; ; expired += 1) {
      const resume = session !== null;
      session ??= await this.startSession(token, name, bytes, checksum, knownId, absent, replaceOnly);
      const answer = await this.sendSession(token, bytes, session, resume);
      if (answer) return this.storedFile(session, answer, bytes);
      // An expired session starts over from byte 0, once: the same file again, or a lookup.
      if (expired >= 1) throw new DriveUploadError(session.label, "the upload session expired again after starting over");
      knownId = session.fileId ?? knownId;
      absent = false;
      session = null;
    }
  }
}
