// The cloud drive as sync sees it: a small adapter interface and its Google Drive implementation
// over the REST API's application-data space. Every request goes through driveFetch, so network
// failures name the request and one abort signal can stop a whole run.
import { requireNetworkFor } from "../../shell";
import { GOOGLE_DRIVE_CONFIG, type GoogleDriveConfig } from "./driveConfig";
import { SyncHttpError, TokenEndpointError } from "./errors";
import { Md5 } from "./md5";

export interface DriveFile {
  id: string;
  name: string;
  /** Set on a file of this client's own that name search did not show yet (the search lags behind creates). */
  unlisted?: true;
}

/** The signed-in account as the drive knows it: its own id for it (null when not answered) and its e-mail. */
export interface DriveAccount {
  id: string | null;
  email: string | null;
}

export interface DriveQuota {
  limitBytes: number | null;
  usedBytes: number;
  freeBytes: number | null;
}

export interface DriveTokens {
  accessToken: string;
  refreshToken?: string;
  expiresIn: number;
}

export interface DriveChange {
  fileId: string;
  removed: boolean;
  file?: DriveFile;
}

export interface DriveChangesPage {
  changes: DriveChange[];
  nextPageToken?: string;
  newStartPageToken?: string;
}

export interface DriveClient {
  setAbortSignal(signal: AbortSignal | null): void;
  buildAuthorizeUrl(input: { redirectUri: string; codeChallenge: string; state: string }): string;
  exchangeCodeForTokens(input: { code: string; codeVerifier: string; redirectUri: string }): Promise<DriveTokens>;
  refreshAccessToken(refreshToken: string): Promise<DriveTokens>;
  getConnectedAccountEmail(token: string): Promise<string | null>;
  /** The account the token belongs to; a drive without it tells accounts apart by e-mail. */
  getConnectedAccount?(token: string): Promise<DriveAccount>;
  listAllFiles(token: string): Promise<DriveFile[]>;
  getStartCursor(token: string): Promise<string>;
  /** `absent`: the caller has just seen the drive without this name, so no lookup precedes the create. */
  uploadBlob(token: string, name: string, bytes: Uint8Array, knownId?: string, options?: { absent?: boolean }): Promise<string>;
  downloadBlob(token: string, id: string): Promise<Uint8Array<ArrayBuffer>>;
  deleteFile(token: string, id: string): Promise<void>;
  getChangesPage(token: string, pageToken?: string): Promise<DriveChangesPage>;
  getStorageQuota(token: string): Promise<DriveQuota>;
  findFileByName(token: string, name: string): Promise<DriveFile | null>;
  /** Every file of this exact name, oldest first; a name the drive holds twice shows both. */
  findFilesByName?(token: string, name: string): Promise<DriveFile[]>;
  forget?(): void;
}

/** Sends one request; a network failure becomes a TypeError naming the method and path. */
export async function driveFetch(url: string, init: RequestInit = {}, adapterSignal: AbortSignal | null = null): Promise<Response> {
  // Only reads need "no-store"; on a write it would also skip the browser's cache of CORS
  // preflights and double every upload's round trips.
  requireNetworkFor(url);
  const read = (init.method ?? "GET") === "GET";
  const request: RequestInit = { ...(read ? { cache: "no-store" as const } : {}), ...init };
  if (!init.signal && adapterSignal) request.signal = adapterSignal;
  try {
    return await fetch(url, request);
  } catch (error) {
    if (error instanceof TypeError) {
      throw new TypeError(`${init.method ?? "GET"} ${new URL(url).pathname}: ${error.message}`);
    }
    throw error;
  }
}

/** Seconds from a Retry-After header: a count of seconds or an HTTP date, never negative. */
export function parseRetryAfter(header: string | null, now = Date.now()): number | null {
  if (header === null || header.trim() === "") return null;
  const text = header.trim();
  if (/^\d+(\.\d+)?$/.test(text)) return Number(text);
  const at = Date.parse(text);
  if (Number.isNaN(at)) return null;
  return Math.max(0, Math.ceil((at - now) / 1000));
}

export async function toSyncHttpError(label: string, response: Response): Promise<SyncHttpError> {
  let reason: string | null = null;
  try {
    const body = (await response.json()) as { error?: { errors?: { reason?: unknown }[] } };
    const first = body?.error?.errors?.[0]?.reason;
    if (typeof first === "string") reason = first;
  } catch {
    // A body that is not JSON carries no reason.
  }
  return new SyncHttpError(label, response.status, reason, parseRetryAfter(response.headers.get("retry-after")));
}

function toNonNegativeNumber(value: unknown): number | null {
  if (value === null || value === undefined || value === "") return null;
  const number = typeof value === "string" ? Number(value) : typeof value === "number" ? value : NaN;
  return Number.isFinite(number) && number >= 0 ? number : null;
}

export function toDriveQuota(input: { limit?: unknown; used?: unknown; remaining?: unknown }): DriveQuota {
  const limit = toNonNegativeNumber(input.limit);
  const used = toNonNegativeNumber(input.used);
  const remaining = toNonNegativeNumber(input.remaining);
  const limitBytes = limit !== null && limit > 0 ? limit : null;
  const usedBytes = used ?? 0;
  const freeBytes = remaining ?? (limitBytes !== null ? Math.max(0, limitBytes - usedBytes) : null);
  return { limitBytes, usedBytes, freeBytes };
}

/** A success answer whose body is not the JSON the call expects fails that call. */
class UnexpectedAnswerError extends Error {
  override name = "UnexpectedAnswerError";
  constructor(label: string, what: string) {
    super(`${label} answered without ${what}`);
  }
}

async function readJson(label: string, response: Response): Promise<Record<string, unknown>> {
  // A body cut off by the network stays a network failure (a TypeError); only a body that
  // arrived whole and is not JSON is an unexpected answer.
  const text = await response.text();
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw new UnexpectedAnswerError(label, "a JSON body");
  }
  if (typeof body !== "object" || body === null || Array.isArray(body)) throw new UnexpectedAnswerError(label, "a JSON object");
  return body as Record<string, unknown>;
}

function readFiles(label: string, value: unknown): DriveFile[] {
  if (!Array.isArray(value)) throw new UnexpectedAnswerError(label, "a list of files");
  return value.map((file: unknown) => {
    const { id, name } = (file ?? {}) as Record<string, unknown>;
    if (typeof id !== "string" || typeof name !== "string") throw new UnexpectedAnswerError(label, "a file id and name");
    return { id, name };
  });
}

/** Media above this size goes up as a resumable session: the service takes simple and multipart uploads up to it. */
export const SIMPLE_UPLOAD_MAX_BYTES = 5 * 1024 * 1024;
/** Every chunk of a resumable session but the last is a multiple of this. */
export const RESUMABLE_CHUNK_UNIT = 256 * 1024;
/** Large chunks keep the request count of a session low; a dropped one costs at most this much again. */
const DEFAULT_CHUNK_BYTES = 32 * RESUMABLE_CHUNK_UNIT;

type TokenRenewal = (provider: string, rejected: string) => Promise<string>;
let tokenRenewal: TokenRenewal | null = null;

/**
 * Who gives a new access token when the drive refuses one (the sign-in's cache). A refused
 * request is sent once more with the renewed token; a failed renewal is the request's failure.
 */
export function setTokenRenewal(renewal: TokenRenewal | null): void {
  tokenRenewal = renewal;
}

/**
 * The access token of one operation. A renewal after the drive refused it replaces the value, so
 * the operation's later requests carry the renewed token instead of meeting the refusal again.
 */
interface Credential {
  token: string;
}

const credentialOf = (token: string | Credential): Credential => (typeof token === "string" ? { token } : token);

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

const CREATE_LABEL = "Drive upload (create)";
const UPDATE_LABEL = "Drive upload (update)";

const SECRET_FIELDS = new Set(["client_secret", "code", "code_verifier", "refresh_token"]);

/** A name as a query's quoted text: backslash and quote each escaped with a backslash. */
const quoteName = (name: string) => `name = '${name.replace(/[\\']/g, (c) => `\\${c}`)}'`;

/** Pages one listing reads at most: far beyond any library, and an end to a drive that never stops paging. */
export const MAX_DRIVE_LIST_PAGES = 5000;

/** A drive whose paging repeats a token or never ends: the listing stops rather than read forever. */
export class DrivePagingError extends Error {
  override name = "DrivePagingError";
  constructor(label: string, why: string) {
    super(`${label} stopped: ${why}`);
  }
}

/**
 * Follows one listing's page tokens: a token seen before (which would only read the same pages
 * again) or more than MAX_DRIVE_LIST_PAGES pages end it with a DrivePagingError.
 */
export class PageTokens {
  private readonly seen = new Set<string>();
  private pages = 0;
  constructor(private readonly label: string) {}
  /** Notes one more page read, from `token` (undefined for the first page). */
  next(token: string | undefined): void {
    this.pages += 1;
    if (this.pages > MAX_DRIVE_LIST_PAGES) {
      throw new DrivePagingError(this.label, `the drive kept paging past ${MAX_DRIVE_LIST_PAGES} pages`);
    }
    if (token === undefined) return;
    if (this.seen.has(token)) throw new DrivePagingError(this.label, "the drive repeated a page token");
    this.seen.add(token);
  }
}

export class GoogleDriveClient implements DriveClient {
  private signal: AbortSignal | null = null;
  private readonly provider: string;
  private readonly chunkBytes: number;
  private readonly sessions = new WeakMap<Uint8Array, ResumableSession>();
  /**
   * Files this client created, by name. The service's name search can lag behind a create, so a
   * lookup that misses one of them checks it by id (which does not lag) instead of taking the
   * name as absent.
   */
  private readonly created = new Map<string, Set<string>>();

  constructor(
    private readonly config: GoogleDriveConfig = GOOGLE_DRIVE_CONFIG,
    options: { provider?: string; chunkBytes?: number } = {},
  ) {
    this.provider = options.provider ?? "google_drive";
    const chunk = options.chunkBytes ?? DEFAULT_CHUNK_BYTES;
    this.chunkBytes = Math.max(RESUMABLE_CHUNK_UNIT, chunk - (chunk % RESUMABLE_CHUNK_UNIT));
  }

  /** Sends a drive request; a 401 renews the token once (into the credential) and sends it again. */
  private async authorized(token: string | Credential, send: (token: string) => Promise<Response>): Promise<Response> {
    const credential = credentialOf(token);
    const response = await send(credential.token);
    if (response.status !== 401 || !tokenRenewal) return response;
    await response.body?.cancel().catch(() => {});
    credential.token = await tokenRenewal(this.provider, credential.token);
    return send(credential.token);
  }

  setAbortSignal(signal: AbortSignal | null): void {
    this.signal = signal;
  }

  private fetch(url: string, init: RequestInit = {}): Promise<Response> {
    return driveFetch(url, init, this.signal);
  }

  private api(token: string | Credential, path: string, params: [string, string][] = [], init: RequestInit = {}): Promise<Response> {
    const query = params.length > 0 ? `?${new URLSearchParams(params).toString()}` : "";
    return this.authorized(token, (current) => {
      const headers = new Headers(init.headers);
      headers.set("Authorization", `Bearer ${current}`);
      return this.fetch(`${this.config.apiBase}${path}${query}`, { ...init, headers });
    });
  }

  private async apiJson(
    label: string,
    token: string | Credential,
    path: string,
    params: [string, string][] = [],
  ): Promise<Record<string, unknown>> {
    const response = await this.api(token, path, params);
    if (!response.ok) throw await toSyncHttpError(label, response);
    return readJson(label, response);
  }

  buildAuthorizeUrl({ redirectUri, codeChallenge, state }: { redirectUri: string; codeChallenge: string; state: string }): string {
    const params = new URLSearchParams([
      ["client_id", this.config.clientId],
      ["redirect_uri", redirectUri],
      ["response_type", "code"],
      ["scope", this.config.scope],
      ["code_challenge", codeChallenge],
      ["code_challenge_method", "S256"],
      ["state", state],
    ]);
    return `${this.config.authorizeEndpoint}?${params.toString()}`;
  }

  private async tokenRequest(fields: [string, string][]): Promise<DriveTokens> {
    const response = await this.fetch(this.config.tokenEndpoint, {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: new URLSearchParams(fields).toString(),
    });
    if (!response.ok) {
      // The body is shown to the user and may reach a report: a secret echoed back never does.
      let text = await response.text();
      for (const [name, value] of fields) {
        if (value && SECRET_FIELDS.has(name)) text = text.split(value).join("[redacted]");
      }
      let oauthError: string | null = null;
      try {
        const error = (JSON.parse(text) as { error?: unknown } | null)?.error;
        if (typeof error === "string") oauthError = error;
      } catch {
        // A body that is not JSON names no error.
      }
      throw new TokenEndpointError(response.status, oauthError, text);
    }
    const body = await readJson("Google token endpoint", response);
    if (typeof body.access_token !== "string" || body.access_token === "") {
      throw new UnexpectedAnswerError("Google token endpoint", "an access token");
    }
    const expiresIn = Number(body.expires_in);
    return {
      accessToken: body.access_token,
      refreshToken: typeof body.refresh_token === "string" && body.refresh_token !== "" ? body.refresh_token : undefined,
      // No usable lifetime reads as 0, which the token cache takes as unknown (kept until refused).
      expiresIn: Number.isFinite(expiresIn) && expiresIn > 0 ? expiresIn : 0,
    };
  }

  exchangeCodeForTokens({ code, codeVerifier, redirectUri }: { code: string; codeVerifier: string; redirectUri: string }) {
    return this.tokenRequest([
      ["client_id", this.config.clientId],
      ["client_secret", this.config.clientSecret],
      ["code", code],
      ["code_verifier", codeVerifier],
      ["grant_type", "authorization_code"],
      ["redirect_uri", redirectUri],
    ]);
  }

  refreshAccessToken(refreshToken: string) {
    return this.tokenRequest([
      ["client_id", this.config.clientId],
      ["client_secret", this.config.clientSecret],
      ["refresh_token", refreshToken],
      ["grant_type", "refresh_token"],
    ]);
  }

  async getConnectedAccountEmail(token: string): Promise<string | null> {
    return (await this.getConnectedAccount(token)).email;
  }

  /** The account's permission id stays the same when its e-mail address changes. */
  async getConnectedAccount(token: string): Promise<DriveAccount> {
    const body = await this.apiJson("Drive about.get", token, "/about", [["fields", "user"]]);
    const user = typeof body.user === "object" && body.user !== null ? (body.user as Record<string, unknown>) : {};
    const text = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);
    return { id: text(user.permissionId), email: typeof user.emailAddress === "string" ? user.emailAddress : null };
  }

  async getStorageQuota(token: string): Promise<DriveQuota> {
    const body = await this.apiJson("Drive about.get (storageQuota)", token, "/about", [["fields", "storageQuota(limit,usage)"]]);
    const quota = (body.storageQuota ?? {}) as { limit?: unknown; usage?: unknown };
    return toDriveQuota({ limit: quota.limit, used: quota.usage });
  }

  async findFileByName(token: string | Credential, name: string): Promise<DriveFile | null> {
    const label = "Drive file lookup";
    const body = await this.apiJson(label, token, "/files", [
      ["spaces", "appDataFolder"],
      ["q", quoteName(name)],
      ["fields", "files(id,name)"],
    ]);
    const files = await this.withOwnFiles(token, name, readFiles(label, body.files));
    const own = this.created.get(name);
    const pick = files.find((file) => own?.has(file.id)) ?? files[0];
    return pick ? { id: pick.id, name: pick.name } : null;
  }

  async findFilesByName(token: string, name: string): Promise<DriveFile[]> {
    const label = "Drive file lookup";
    const body = await this.apiJson(label, token, "/files", [
      ["spaces", "appDataFolder"],
      ["q", quoteName(name)],
      ["orderBy", "createdTime"],
      ["fields", "files(id,name)"],
    ]);
    return this.withOwnFiles(token, name, readFiles(label, body.files));
  }

  private remember(name: string, id: string): void {
    let ids = this.created.get(name);
    if (!ids) this.created.set(name, (ids = new Set()));
    ids.add(id);
  }

  private forgetId(id: string): void {
    for (const [name, ids] of this.created) if (ids.delete(id) && ids.size === 0) this.created.delete(name);
  }

  /** A search's files, with this client's own files of the name it missed but the drive still has, last. */
  private async withOwnFiles(token: string | Credential, name: string, found: DriveFile[]): Promise<DriveFile[]> {
    const auth = credentialOf(token);
    const missed = [...(this.created.get(name) ?? [])].filter((id) => !found.some((file) => file.id === id));
    const still: DriveFile[] = [];
    for (const id of missed) {
      const response = await this.api(auth, `/files/${encodeURIComponent(id)}`, [["fields", "id,name"]]);
      if (response.status === 404) {
        this.forgetId(id);
        continue;
      }
      if (!response.ok) throw await toSyncHttpError("Drive file lookup", response);
      await response.body?.cancel().catch(() => {});
      still.push({ id, name, unlisted: true });
    }
    return [...found, ...still];
  }

  forget(): void {
    this.created.clear();
  }

  async listAllFiles(token: string): Promise<DriveFile[]> {
    const label = "Drive file list";
    const files: DriveFile[] = [];
    const tokens = new PageTokens(label);
    let pageToken: string | undefined;
    do {
      tokens.next(pageToken);
      const params: [string, string][] = [
        ["spaces", "appDataFolder"],
        ["pageSize", "1000"],
        ["fields", "nextPageToken,files(id,name)"],
      ];
      if (pageToken) params.push(["pageToken", pageToken]);
      const body = await this.apiJson(label, token, "/files", params);
      files.push(...readFiles(label, body.files));
      pageToken = typeof body.nextPageToken === "string" && body.nextPageToken !== "" ? body.nextPageToken : undefined;
    } while (pageToken);
    return files;
  }

  async downloadBlob(token: string, id: string): Promise<Uint8Array<ArrayBuffer>> {
    const response = await this.api(token, `/files/${encodeURIComponent(id)}`, [["alt", "media"]]);
    if (!response.ok) throw await toSyncHttpError("Drive download", response);
    return new Uint8Array(await response.arrayBuffer());
  }

  async deleteFile(token: string, id: string): Promise<void> {
    const response = await this.api(token, `/files/${encodeURIComponent(id)}`, [], { method: "DELETE" });
    if (!response.ok && response.status !== 404) throw await toSyncHttpError("Drive delete", response);
    this.forgetId(id);
  }

  async getStartCursor(token: string): Promise<string> {
    const label = "Drive changes.getStartPageToken";
    const body = await this.apiJson(label, token, "/changes/startPageToken");
    if (typeof body.startPageToken !== "string") throw new UnexpectedAnswerError(label, "a start page token");
    return body.startPageToken;
  }

  async getChangesPage(token: string, pageToken?: string): Promise<DriveChangesPage> {
    const label = "Drive changes.list";
    const from = pageToken ?? (await this.getStartCursor(token));
    const body = await this.apiJson(label, token, "/changes", [
      ["spaces", "appDataFolder"],
      ["pageToken", from],
      ["fields", "changes(fileId,removed,file(id,name)),nextPageToken,newStartPageToken"],
    ]);
    if (!Array.isArray(body.changes)) throw new UnexpectedAnswerError(label, "a list of changes");
    return body as unknown as DriveChangesPage;
  }

  private patchMedia(token: Credential, id: string, bytes: Uint8Array): Promise<Response> {
    return this.authorized(token, (current) =>
      this.fetch(`${this.config.uploadBase}/files/${encodeURIComponent(id)}?uploadType=media`, {
        method: "PATCH",
        headers: { Authorization: `Bearer ${current}`, "Content-Type": "application/octet-stream" },
        body: bytes as Uint8Array<ArrayBuffer>,
      }),
    );
  }

  /** Opens a resumable session (POST for a new file, PATCH for a known one); answers its address, or the failed answer. */
  private async openSession(token: Credential, bytes: Uint8Array, target: { id: string } | { name: string }): Promise<string | Response> {
    const update = "id" in target;
    const path = `/files${update ? `/${encodeURIComponent(target.id)}` : ""}`;
    const response = await this.authorized(token, (current) =>
      this.fetch(`${this.config.uploadBase}${path}?uploadType=resumable&fields=${encodeURIComponent(SESSION_FILE_FIELDS)}`, {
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
  ): Promise<ResumableSession> {
    if (knownId) {
      const url = await this.openSession(token, bytes, { id: knownId });
      if (typeof url === "string") return { url, name, label: UPDATE_LABEL, fileId: knownId, sent: 0, checksum };
      if (url.status !== 404) throw await toSyncHttpError(UPDATE_LABEL, url);
    }
    const existing = absent && !knownId ? null : await this.findFileByName(token, name);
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
      this.authorized(token, (current) =>
        this.fetch(session.url, {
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
    if (session.fileId === undefined) this.remember(session.name, id);
    // The reference writes the size as a decimal text.
    const stored = typeof size === "string" && /^\d{1,15}$/.test(size) ? Number(size) : null;
    if (stored === null) throw new UnexpectedAnswerError(label, "the stored size");
    if (stored !== bytes.length) throw new DriveUploadError(label, `the drive stored ${stored} bytes of ${bytes.length}`);
    if (md5Checksum !== undefined && (typeof md5Checksum !== "string" || md5Checksum.toLowerCase() !== session.checksum.hex())) {
      throw new DriveUploadError(label, "the drive's checksum of the stored file differs from the bytes sent");
    }
    return id;
  }

  private async uploadResumable(token: Credential, name: string, bytes: Uint8Array, knownId?: string, absent = false): Promise<string> {
    const open = this.sessions.get(bytes);
    const checksum = open?.checksum ?? new UploadChecksum(bytes);
    let session = open?.name === name ? open : null;
    for (let expired = 0; ; expired += 1) {
      const resume = session !== null;
      session ??= await this.startSession(token, name, bytes, checksum, knownId, absent);
      const answer = await this.sendSession(token, bytes, session, resume);
      if (answer) return this.storedFile(session, answer, bytes);
      // An expired session starts over from byte 0, once: the same file again, or a lookup.
      if (expired >= 1) throw new DriveUploadError(session.label, "the upload session expired again after starting over");
      knownId = session.fileId ?? knownId;
      absent = false;
      session = null;
    }
  }

  async uploadBlob(token: string, name: string, bytes: Uint8Array, knownId?: string, options: { absent?: boolean } = {}): Promise<string> {
    // One credential for every request of the upload: a token renewed on the way serves the rest.
    const auth = credentialOf(token);
    if (bytes.length > SIMPLE_UPLOAD_MAX_BYTES) return this.uploadResumable(auth, name, bytes, knownId, options.absent);
    if (knownId) {
      const response = await this.patchMedia(auth, knownId, bytes);
      if (response.ok) return knownId;
      if (response.status !== 404) throw await toSyncHttpError(UPDATE_LABEL, response);
    }
    const existing = options.absent && !knownId ? null : await this.findFileByName(auth, name);
    if (existing) {
      const response = await this.patchMedia(auth, existing.id, bytes);
      if (!response.ok) throw await toSyncHttpError(UPDATE_LABEL, response);
      return existing.id;
    }
    const create = CREATE_LABEL;
    const boundary = `quillnook-${crypto.randomUUID()}`;
    const encoder = new TextEncoder();
    const head = encoder.encode(
      `--${boundary}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n` +
        `${JSON.stringify({ name, parents: ["appDataFolder"] })}\r\n` +
        `--${boundary}\r\nContent-Type: application/octet-stream\r\n\r\n`,
    );
    const tail = encoder.encode(`\r\n--${boundary}--`);
    const body = multipartBody(head, bytes, tail);
    const response = await this.authorized(auth, (current) =>
      this.fetch(`${this.config.uploadBase}/files?uploadType=multipart`, {
        method: "POST",
        headers: { Authorization: `Bearer ${current}`, "Content-Type": `multipart/related; boundary=${boundary}` },
        body,
      }),
    );
    if (!response.ok) throw await toSyncHttpError(create, response);
    const answer = await readJson(create, response);
    if (typeof answer.id !== "string" || answer.id === "") throw new UnexpectedAnswerError(create, "a file id");
    this.remember(name, answer.id);
    return answer.id;
  }
}

/** Bodies up to this size are sent as one buffer. */
const JOINED_BODY_MAX_BYTES = 4 * 1024 * 1024;

/**
 * A small body goes as one buffer, which Chromium hands to the network service with the request;
 * a Blob is registered with the browser process and read back from it, a cost every small upload
 * paid. A large body stays a Blob, which joins the parts without another copy of the file on the
 * page's heap.
 */
function multipartBody(head: Uint8Array, bytes: Uint8Array, tail: Uint8Array): BodyInit {
  const length = head.length + bytes.length + tail.length;
  if (length > JOINED_BODY_MAX_BYTES)
    return new Blob([head as Uint8Array<ArrayBuffer>, bytes as Uint8Array<ArrayBuffer>, tail as Uint8Array<ArrayBuffer>]);
  const joined = new Uint8Array(length);
  joined.set(head);
  joined.set(bytes, head.length);
  joined.set(tail, head.length + bytes.length);
  return joined;
}

const clients = new Map<string, DriveClient>();
const overrides = new Map<string, DriveClient>();

export function getDriveClient(provider: string): DriveClient {
  const override = overrides.get(provider);
  if (override) return override;
  if (provider !== "google_drive") throw new Error(`unknown sync provider: ${provider}`);
  let client = clients.get(provider);
  if (!client) {
    client = new GoogleDriveClient();
    clients.set(provider, client);
  }
  return client;
}

/** Tests only: the client a provider id gives; null restores the built-in one. */
export function setDriveClientForTests(provider: string, client: DriveClient | null): void {
  if (client) overrides.set(provider, client);
  else overrides.delete(provider);
}
