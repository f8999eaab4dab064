// The cloud drive as sync sees it: a small adapter interface and its Google Drive implementation
// over the REST API's application-data space. Every request goes through driveFetch, so network
// failures name the request and one abort signal can stop a whole run.
import { GOOGLE_DRIVE_CONFIG, type GoogleDriveConfig } from "./driveConfig";
import {
  CREATE_LABEL,
  type Credential,
  credentialOf,
  driveFetch,
  driveUpload,
  readJson,
  toSyncHttpError,
  UnexpectedAnswerError,
  UPDATE_LABEL,
} from "./driveRequests";
import { ResumableUploads } from "./resumableSessions";
import { requestTokens, type DriveTokens } from "./tokenEndpoint";
import type { UploadRequest } from "./uploadBodies";

export type { DriveTokens } from "./tokenEndpoint";
export { driveFetch, parseRetryAfter, toSyncHttpError } from "./driveRequests";
export { DriveUploadError, MAX_STALLED_SESSION_ANSWERS, RESUMABLE_CHUNK_UNIT } from "./resumableSessions";

export interface DriveFile {
  id: string;
  name: string;
  /** The stored (sealed) size in bytes, when the listing gives it. */
  size?: number;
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
  /**
   * `absent`: the caller has just seen the drive without this name, so no lookup precedes the
   * create. `replaceOnly`: only the file `knownId` is written; when the drive no longer has it
   * the upload fails with its 404 rather than creating the name again.
   */
  uploadBlob(token: string, name: string, bytes: Uint8Array, knownId?: string, options?: UploadBlobOptions): Promise<string>;
  /** The MD5 the drive keeps of a file's stored bytes (lower-case hex), or null when the drive no longer has the file. */
  getChecksum?(token: string, id: string): Promise<string | null>;
  downloadBlob(token: string, id: string): Promise<Uint8Array<ArrayBuffer>>;
  deleteFile(token: string, id: string): Promise<void>;
  getChangesPage(token: string, pageToken?: string): Promise<DriveChangesPage>;
  getStorageQuota(token: string): Promise<DriveQuota>;
  findFileByName(token: string, name: string): Promise<DriveFile | null>;
  /** Every file of this exact name, oldest first; a name the drive holds twice shows both. */
  findFilesByName?(token: string, name: string): Promise<DriveFile[]>;
  forget?(): void;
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

export interface UploadBlobOptions {
  absent?: boolean;
  replaceOnly?: boolean;
}

/** A listed file's size: the drive writes it as a decimal text; anything else is no size. */
function sizeOf(value: unknown): number | undefined {
  const size = typeof value === "string" && /^\d+$/.test(value) ? Number(value) : NaN;
  return Number.isSafeInteger(size) ? size : undefined;
}

function readFile(label: string, file: unknown): DriveFile {
  const { id, name, size } = (file ?? {}) as Record<string, unknown>;
  if (typeof id !== "string" || typeof name !== "string") throw new UnexpectedAnswerError(label, "a file id and name");
  const stored = sizeOf(size);
  return stored === undefined ? { id, name } : { id, name, size: stored };
}

function readFiles(label: string, value: unknown): DriveFile[] {
  if (!Array.isArray(value)) throw new UnexpectedAnswerError(label, "a list of files");
  return value.map((file: unknown) => readFile(label, file));
}

/** Media above this size goes up as a resumable session: the service takes simple and multipart uploads up to it. */
export const SIMPLE_UPLOAD_MAX_BYTES = 5 * 1024 * 1024;

type TokenRenewal = (provider: string, rejected: string) => Promise<string>;
let tokenRenewal: TokenRenewal | null = null;

/**
 * Who gives a new access token when the drive refuses one (the sign-in's cache). A refused
 * request is sent once more with the renewed token; a failed renewal is the request's failure.
 */
export function setTokenRenewal(renewal: TokenRenewal | null): void {
  tokenRenewal = renewal;
}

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
  private readonly resumable: ResumableUploads;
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
    this.resumable = new ResumableUploads(
      {
        uploadBase: config.uploadBase,
        authorized: (token, send) => this.authorized(token, send),
        fetch: (url, init) => this.fetch(url, init),
        findFileByName: (token, name) => this.findFileByName(token, name),
        remember: (name, id) => this.remember(name, id),
      },
      options.chunkBytes,
    );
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

  exchangeCodeForTokens({ code, codeVerifier, redirectUri }: { code: string; codeVerifier: string; redirectUri: string }) {
    return requestTokens((url, init) => this.fetch(url, init), this.config.tokenEndpoint, [
      ["client_id", this.config.clientId],
      ["client_secret", this.config.clientSecret],
      ["code", code],
      ["code_verifier", codeVerifier],
      ["grant_type", "authorization_code"],
      ["redirect_uri", redirectUri],
    ]);
  }

  refreshAccessToken(refreshToken: string) {
    return requestTokens((url, init) => this.fetch(url, init), this.config.tokenEndpoint, [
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
        ["fields", "nextPageToken,files(id,name,size)"],
      ];
      if (pageToken) params.push(["pageToken", pageToken]);
      const body = await this.apiJson(label, token, "/files", params);
      files.push(...readFiles(label, body.files));
      pageToken = typeof body.nextPageToken === "string" && body.nextPageToken !== "" ? body.nextPageToken : undefined;
    } while (pageToken);
    return files;
  }

  async getChecksum(token: string, id: string): Promise<string | null> {
    const label = "Drive file get";
    const response = await this.api(token, `/files/${encodeURIComponent(id)}`, [["fields", "md5Checksum"]]);
    if (response.status === 404) {
      await response.body?.cancel().catch(() => {});
      return null;
    }
    if (!response.ok) throw await toSyncHttpError(label, response);
    const { md5Checksum } = await readJson(label, response);
    if (typeof md5Checksum !== "string" || !/^[0-9a-f]{32}$/i.test(md5Checksum)) throw new UnexpectedAnswerError(label, "an MD5 checksum");
    return md5Checksum.toLowerCase();
  }

  async downloadBlob(token: string, id: string): Promise<Uint8Array<ArrayBuffer>> {
    const path = `/files/${encodeURIComponent(id)}`;
    let response = await this.api(token, path, [["alt", "media"]]);
    if (response.status === 403) {
      const refused = await toSyncHttpError("Drive download", response);
      // A file the drive flagged as abusive is still handed to its owner who acknowledges it, and
      // every file in the app's space is the user's own, sealed by this app.
      if (refused.reason !== "cannotDownloadAbusiveFile") throw refused;
      response = await this.api(token, path, [
        ["alt", "media"],
        ["acknowledgeAbuse", "true"],
      ]);
    }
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
      ["fields", "changes(fileId,removed,file(id,name,size)),nextPageToken,newStartPageToken"],
    ]);
    if (!Array.isArray(body.changes)) throw new UnexpectedAnswerError(label, "a list of changes");
    const page = body as unknown as DriveChangesPage;
    // A size the drive gives as text is taken as a number; one it does not give is no size.
    for (const change of page.changes) {
      const file = change?.file as (DriveFile & { size?: unknown }) | undefined;
      if (file && "size" in file) {
        const size = sizeOf(file.size);
        if (size === undefined) delete file.size;
        else file.size = size;
      }
    }
    return page;
  }

  /** Sends an upload's body; each attempt posts its own copy of the bytes. */
  private upload(request: UploadRequest): Promise<Response> {
    return driveUpload(request, this.signal);
  }

  private patchMedia(token: Credential, id: string, bytes: Uint8Array): Promise<Response> {
    return this.authorized(token, (current) =>
      this.upload({
        url: `${this.config.uploadBase}/files/${encodeURIComponent(id)}?uploadType=media`,
        method: "PATCH",
        headers: { Authorization: `Bearer ${current}`, "Content-Type": "application/octet-stream" },
        head: "",
        bytes,
        tail: "",
      }),
    );
  }

  async uploadBlob(token: string, name: string, bytes: Uint8Array, knownId?: string, options: UploadBlobOptions = {}): Promise<string> {
    // One credential for every request of the upload: a token renewed on the way serves the rest.
    const auth = credentialOf(token);
    const replaceOnly = options.replaceOnly === true && knownId !== undefined;
    if (bytes.length > SIMPLE_UPLOAD_MAX_BYTES) return this.resumable.upload(auth, name, bytes, knownId, options.absent, replaceOnly);
    if (knownId) {
      const response = await this.patchMedia(auth, knownId, bytes);
      if (response.ok) return knownId;
      if (response.status !== 404 || replaceOnly) throw await toSyncHttpError(UPDATE_LABEL, response);
    }
    const existing = options.absent && !knownId ? null : await this.findFileByName(auth, name);
    if (existing) {
      const response = await this.patchMedia(auth, existing.id, bytes);
      if (!response.ok) throw await toSyncHttpError(UPDATE_LABEL, response);
      return existing.id;
    }
    const create = CREATE_LABEL;
    const boundary = `quillnook-${crypto.randomUUID()}`;
    // The head and tail are joined to the bytes where the body is built, in the upload worker.
    const head =
      `--${boundary}\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n` +
      `${JSON.stringify({ name, parents: ["appDataFolder"] })}\r\n` +
      `--${boundary}\r\nContent-Type: application/octet-stream\r\n\r\n`;
    const response = await this.authorized(auth, (current) =>
      this.upload({
        url: `${this.config.uploadBase}/files?uploadType=multipart`,
        method: "POST",
        headers: { Authorization: `Bearer ${current}`, "Content-Type": `multipart/related; boundary=${boundary}` },
        head,
        bytes,
        tail: `\r\n--${boundary}--`,
      }),
    );
    if (!response.ok) throw await toSyncHttpError(create, response);
    const answer = await readJson(create, response);
    if (typeof answer.id !== "string" || answer.id === "") throw new UnexpectedAnswerError(create, "a file id");
    this.remember(name, answer.id);
    return answer.id;
  }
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
