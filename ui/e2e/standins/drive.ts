// A stand-in for the cloud drive and its sign-in on 127.0.0.1: the consent page (a 302 back to
// the loopback redirect with a code and the state, or an error), the token endpoint (checking
// the client, the redirect and the PKCE verifier), and the drive's app-data space: files with
// lookup by name, paging and duplicate names, media download, update and multipart create,
// resumable sessions, account and quota, and a change list with paging and removed entries. It is
// as strict as the service: access tokens expire, simple and multipart bodies over 5 MB are
// refused, answers and errors have the service's documented shapes, and name search can lag
// behind a create. It answers CORS preflights and exposes Retry-After, Location and Range, logs
// every request (never a token or secret: only whether the credential matched), counts the peak
// of requests in flight, parks a request until released, and fails at will.
// Tests start and stop it; `node e2e/standins/serve.mjs drive` runs it for scripts.
import { createHash, randomUUID } from "node:crypto";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";
import type { Page } from "playwright-core";
import { BUILT_IN_ENDPOINTS } from "../../src/endpoints";
import { TEST_DRIVE_CLIENT } from "./testClient";

export interface DriveFileRecord {
  id: string;
  name: string;
  bytes: Buffer;
  createdTime: string;
}

export interface DriveLogEntry {
  method: string;
  /** The path without the query. */
  path: string;
  /** The query's parameters in the order sent. */
  query: [string, string][];
  /** Whether a bearer token was sent and whether the stand-in issued it. */
  auth: "none" | "valid" | "invalid";
  /** For a multipart create: the metadata part, parsed, and the media part's length. */
  multipart?: { metadata: unknown; mediaLength: number };
  /** For a token request: the grant type and the form's field names. */
  form?: { grantType: string | null; fields: string[] };
  /** For a chunk of a resumable session: the bytes it carried, first and last (inclusive), or null for a status query. */
  range?: [number, number] | null;
  /** The name `labels` gave the refresh token its access token was refreshed from: which device sent it. */
  by?: string;
  /** The file the request is about: the one its id names, the name a create or a name search gives. */
  name?: string;
  status: number;
}

/** Which requests a hold parks: a method and path prefix, and when given, the device and the file name. */
export interface DriveHoldMatch {
  match: DriveMatch;
  by?: string;
  name?: string;
}

/** A request parked by `hold`. */
export interface DriveHold {
  /** Resolves once a matching request is parked. */
  reached: Promise<DriveLogEntry>;
  /** Lets it go on; a hold not reached yet parks nothing. */
  release(): void;
}

/** Which requests a switch applies to: a method and a path prefix, e.g. "GET /drive/v3/files". */
export type DriveMatch = string;

export interface DriveFault {
  match: DriveMatch;
  status: number;
  reason?: string;
  /** The Retry-After header as sent: seconds or an HTTP date. */
  retryAfter?: string;
  times: number;
}

export interface DriveStandin {
  /** http://127.0.0.1:PORT; the consent page, token endpoint and APIs all live under it. */
  url: string;
  log: DriveLogEntry[];
  /** The most requests that were in flight at once. */
  peakInFlight(): number;
  /** Requests a page's routes forwarded that have not arrived yet, by the id `routeDrive` gave each. */
  onTheWay: Set<string>;
  /**
   * Every request a page's routes forwarded has arrived (or failed on the way), and every one
   * that arrived is answered or parked. A route still forwards a request its page gave up on, so
   * a stopped run is only over for the drive once this holds.
   */
  quiet(): boolean;
  files: Map<string, DriveFileRecord>;
  /** Adds a file as another device would; answers its id. */
  put(name: string, bytes: Uint8Array | string): string;
  /** Deletes a file as another device would. */
  remove(id: string): void;
  /** Writes new bytes over a file as another device's update would, so the change list shows it. */
  replace(id: string, bytes: Uint8Array): void;
  byName(name: string): DriveFileRecord[];
  /**
   * The account's e-mail (null: about answers without a user), its permission id (the drive's
   * own identity of the account) and quota, as the drive reports them.
   */
  account: { email: string | null; permissionId?: string; limit?: string; usage?: string };
  /**
   * A second account with a drive of its own: the consent page signs in to it while
   * `consent.account` is "second", and the tokens of that sign-in reach only its drive.
   */
  second: {
    account: { email: string; permissionId: string };
    files: Map<string, DriveFileRecord>;
    put(name: string, bytes: Uint8Array | string): string;
    byName(name: string): DriveFileRecord[];
  };
  /** A token the drive accepts, as if a sign-in to the account (the first unless told) had issued it. */
  issueAccessToken(account?: DriveAccountName): string;
  /** Refresh tokens the token endpoint accepts. */
  refreshTokens: Set<string>;
  /** A name for the device behind a refresh token: the requests its access tokens make carry it as `by`. */
  labels: Map<string, string>;
  /** Every access and refresh token handed out, in order, so a test can look for them where they must not be. */
  issued: string[];
  /** Switches. */
  fail(fault: Omit<DriveFault, "times"> & { times?: number }): void;
  /** Destroys the socket of the next matching requests without an answer, after letting `after` more through. */
  drop(match: DriveMatch, times?: number, after?: number): void;
  /** Runs `action` once the `count`-th matching request from now has been answered. */
  after(match: DriveMatch, count: number, action: () => void): void;
  /** Every access token issued so far stops being accepted, as when it expires. */
  expireAccessTokens(): void;
  /** The refresh tokens stop being accepted, as when the user revokes the app's access. */
  revokeRefreshTokens(): void;
  /**
   * While on, files stored from then on do not show in name search (a "name = '…'" query) until
   * `catchUp`, as the service's search index lags behind a create.
   */
  searchLag: boolean;
  catchUp(): void;
  /**
   * The bytes each open resumable session has received, by its upload id, and the fields its
   * opening request asked of the file it ends with.
   */
  sessions: Map<string, { name: string | null; fileId: string | null; received: number; total: number | null; fields: string | null }>;
  /** Forgets every open session, as the service does when one expires: its next request is answered 404. */
  expireSessions(): void;
  /**
   * Answers the next chunks of resumable sessions wrongly, after letting `after` more through:
   * "stall" takes none of the chunk and repeats the Range received so far, "stall-no-range" the
   * same without a Range, "overclaim" takes the chunk and claims a chunk unit more than arrived.
   */
  misanswerChunks(kind: "stall" | "stall-no-range" | "overclaim", times?: number, after?: number): void;
  /**
   * The next session to finish stores its bytes damaged (one byte flipped, or the last byte
   * lost) and answers as the drive would for what it stored.
   */
  damageNextSession(kind: "flip" | "short"): void;
  /** After the next create (a multipart one, or a session's last chunk), the file is stored and the socket destroyed. */
  dropAfterCreate(times?: number): void;
  /**
   * Parks the next multipart creates as received, after letting `after` more through: each is
   * stored, and answered if its caller still waits, at `releaseCreates`.
   */
  holdCreates(times?: number, after?: number): void;
  /** Creates parked and not yet released. */
  heldCreates(): number;
  releaseCreates(): void;
  /** Forgets the parked creates unstored, as requests lost on the way, and parks no more. */
  dropHeldCreates(): void;
  /** Flips one byte of a stored file, as damage on the drive would. */
  flipStoredByte(id: string, index?: number): void;
  /**
   * Downloads of these files are refused with 403 and the reason, as the service refuses a file
   * it flagged as abusive ("cannotDownloadAbusiveFile", which the owner may still download with
   * acknowledgeAbuse=true) or one past its download quota ("downloadQuotaExceeded").
   */
  refusedDownloads: Map<string, string>;
  /** Holds every answer back this long. */
  delayMs: number;
  /** Holds the next answers back until this many requests are in flight at once, then answers them all. */
  holdUntilInFlight(count: number): void;
  /**
   * Parks the next request that matches until `release`: at "arrival" (the default) before the
   * drive looks at it, so it meets the drive as it is on release; at "answer" once the drive has
   * done it, so its caller gets the answer of then only on release.
   */
  hold(match: DriveHoldMatch, at?: "arrival" | "answer"): DriveHold;
  /** The OAuth client the consent page and token endpoint accept: the one test builds carry by default. */
  client: { clientId: string; clientSecret: string };
  /** How the consent page answers: a code, the given error, or a code with another state; and which account signs in. */
  consent: { error?: string; wrongState?: boolean; account?: DriveAccountName };
  /**
   * Whether the code exchange answers with a refresh token; whether a refresh rotates it; the
   * lifetime of an access token in seconds, answered as expires_in and enforced; and what the
   * answers say instead when `answeredExpiresIn` is set (null: no expires_in at all).
   */
  tokens: { omitRefreshToken?: boolean; rotateOnRefresh?: boolean; expiresIn: number; answeredExpiresIn?: number | string | null };
  /** Files per page of the file list and the change list (the page size asked for caps it). */
  pageSize: number;
  /** The largest simple or multipart upload taken: the service's 5 MB (a bench lifts it for its reference). */
  maxSimpleUploadBytes: number;
  stop(): Promise<void>;
}

const CORS = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers": "authorization, content-type, content-range, x-upload-content-type, x-upload-content-length",
  "access-control-allow-methods": "GET, POST, PATCH, PUT, DELETE",
  "access-control-expose-headers": "retry-after, location, range",
};

/** The service documents simple and multipart uploads for media of this size or less. */
export const MAX_SIMPLE_UPLOAD_BYTES = 5 * 1024 * 1024;
/** Every chunk of a resumable session but the last is a multiple of this. */
export const RESUMABLE_CHUNK_UNIT = 256 * 1024;

/** The status names the service's error bodies carry, by HTTP status. */
const STATUS_NAMES: Record<number, string> = {
  400: "INVALID_ARGUMENT",
  401: "UNAUTHENTICATED",
  403: "PERMISSION_DENIED",
  404: "NOT_FOUND",
  408: "DEADLINE_EXCEEDED",
  413: "INVALID_ARGUMENT",
  429: "RESOURCE_EXHAUSTED",
  500: "INTERNAL",
  502: "UNAVAILABLE",
  503: "UNAVAILABLE",
  507: "RESOURCE_EXHAUSTED",
};
const USAGE_LIMIT_REASONS = new Set(["rateLimitExceeded", "userRateLimitExceeded", "sharingRateLimitExceeded", "storageQuotaExceeded"]);

/** An error body as the service's reference shows it. */
export function driveErrorBody(status: number, reason: string, message = reason, extra: Record<string, string> = {}) {
  return {
    error: {
      code: status,
      message,
      errors: [{ message, domain: USAGE_LIMIT_REASONS.has(reason) ? "usageLimits" : "global", reason, ...extra }],
      status: STATUS_NAMES[status] ?? (status >= 500 ? "INTERNAL" : "FAILED_PRECONDITION"),
    },
  };
}

const sha256Url = (text: string) => createHash("sha256").update(text).digest("base64url");

/** The file name a "name = '…'" query asks for, with \' and \\ unescaped; null for another query. */
export function parseNameQuery(q: string): string | null {
  const match = /^name = '((?:[^'\\]|\\.)*)'$/.exec(q);
  return match ? match[1]!.replace(/\\(.)/g, "$1") : null;
}

function parseMultipart(body: Buffer, contentType: string): { metadata: unknown; media: Buffer } | null {
  const boundary = /boundary=([^;]+)/.exec(contentType)?.[1];
  if (!boundary) return null;
  const delimiter = Buffer.from(`--${boundary}`);
  const parts: Buffer[] = [];
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    const next = body.indexOf(delimiter, at + delimiter.length);
    if (next < 0) break;
    parts.push(body.subarray(at + delimiter.length + 2, next - 2));
    at = next;
  }
  if (parts.length !== 2 || !body.subarray(at).toString("latin1").startsWith(`--${boundary}--`)) return null;
  const split = (part: Buffer) => {
    const end = part.indexOf("\r\n\r\n");
    return { headers: part.subarray(0, end).toString("utf8").toLowerCase(), content: part.subarray(end + 4) };
  };
  const [meta, media] = parts.map(split) as [ReturnType<typeof split>, ReturnType<typeof split>];
  if (!meta.headers.includes("application/json") || !media.headers.includes("application/octet-stream")) return null;
  try {
    return { metadata: JSON.parse(meta.content.toString("utf8")), media: Buffer.from(media.content) };
  } catch {
    return null;
  }
}

interface Change {
  seq: number;
  fileId: string;
  removed: boolean;
}

export type DriveAccountName = "first" | "second";

/** One account's app-data space: its files, its change list and the files name search does not show yet. */
interface AccountDrive {
  files: Map<string, DriveFileRecord>;
  changes: Change[];
  hiddenFromSearch: Set<string>;
}

const newDrive = (): AccountDrive => ({ files: new Map(), changes: [], hiddenFromSearch: new Set() });

/** Names each request a route forwards, so the stand-in can tell which have arrived. */
const ROUTE_ID_HEADER = "x-standin-route-id";
/** How long held answers wait for the count `holdUntilInFlight` asked for. */
const GATE_DEADLINE_MS = 2000;

export async function start(options: { port?: number } = {}): Promise<DriveStandin> {
  const log: DriveLogEntry[] = [];
  const drives: Record<DriveAccountName, AccountDrive> = { first: newDrive(), second: newDrive() };
  const { files } = drives.first;
  /** The account each access and refresh token was issued for; a token not listed is the first's. */
  const tokenAccounts = new Map<string, DriveAccountName>();
  /** Access tokens the stand-in issued, with the time (ms) each stops being accepted. */
  const accessTokens = new Map<string, number>();
  const sessions: DriveStandin["sessions"] = new Map();
  const chunks = new Map<string, Buffer[]>();
  /** Sessions that ended with a file, by upload id: asked again, they answer with it. */
  const finished = new Map<string, { fileId: string; fields: string | null }>();
  const misanswers: { kind: "stall" | "stall-no-range" | "overclaim"; times: number; after: number }[] = [];
  let damage: "flip" | "short" | null = null;
  const afters: { match: DriveMatch; times: number; action: () => void }[] = [];
  const refreshTokens = new Set<string>();
  const issued: string[] = [];
  const codes = new Map<string, { clientId: string; redirectUri: string; challenge: string; account: DriveAccountName }>();
  const faults: DriveFault[] = [];
  const drops: { match: DriveMatch; times: number; after: number }[] = [];
  let dropCreates = 0;
  let holdCreates = 0;
  let passCreates = 0;
  const held: (() => void)[] = [];
  const holds: { match: DriveHoldMatch; at: "arrival" | "answer"; park: (entry: DriveLogEntry, go: () => void) => void }[] = [];
  /** The label of the refresh token each access token was refreshed from. */
  const accessLabels = new Map<string, string>();
  let inFlight = 0;
  let deciding = 0;
  let peak = 0;
  let gate = 0;
  let gateDeadline: ReturnType<typeof setTimeout> | undefined;
  const gated: (() => void)[] = [];
  const openGate = () => {
    gate = 0;
    // A deadline left from this hold must not open a later one early.
    clearTimeout(gateDeadline);
    for (const release of gated.splice(0)) release();
  };
  let nextId = 1;
  let clock = Date.parse("2024-01-01T00:00:00.000Z");
  const sockets = new Set<Socket>();

  const recordIn = (drive: AccountDrive, change: Omit<Change, "seq">) => drive.changes.push({ seq: drive.changes.length + 1, ...change });
  const storeIn = (drive: AccountDrive, name: string, bytes: Buffer): string => {
    const id = `f${String(nextId++).padStart(5, "0")}`;
    clock += 1000;
    drive.files.set(id, { id, name, bytes, createdTime: new Date(clock).toISOString() });
    if (standin.searchLag) drive.hiddenFromSearch.add(id);
    recordIn(drive, { fileId: id, removed: false });
    return id;
  };
  const removeIn = (drive: AccountDrive, id: string) => {
    if (drive.files.delete(id)) recordIn(drive, { fileId: id, removed: true });
  };
  const store = (name: string, bytes: Buffer) => storeIn(drives.first, name, bytes);
  /** A file as the service answers it: its default fields, or the ones a `fields` parameter named. */
  const fileResource = (file: DriveFileRecord, fields: string | null = null) => {
    const resource: Record<string, string> = { kind: "drive#file", id: file.id, name: file.name, mimeType: "application/octet-stream" };
    if (fields === null) return resource;
    const all: Record<string, string> = {
      ...resource,
      size: String(file.bytes.length),
      md5Checksum: createHash("md5").update(file.bytes).digest("hex"),
    };
    const asked = fields.split(",").map((field) => field.trim());
    return Object.fromEntries(asked.filter((field) => field in all).map((field) => [field, all[field]!]));
  };

  const standin: DriveStandin = {
    url: "",
    log,
    peakInFlight: () => peak,
    onTheWay: new Set(),
    quiet: () => standin.onTheWay.size === 0 && deciding === 0,
    files,
    put: (name, bytes) => store(name, Buffer.from(bytes)),
    remove: (id) => removeIn(drives.first, id),
    replace: (id, bytes) => {
      const file = files.get(id);
      if (!file) throw new Error(`no file ${id} to replace`);
      file.bytes = Buffer.from(bytes);
      recordIn(drives.first, { fileId: id, removed: false });
    },
    byName: (name) => [...files.values()].filter((file) => file.name === name),
    account: { email: "user@example.com", permissionId: "04187562239011355971", limit: "16106127360", usage: "1024" },
    second: {
      account: { email: "other.user@example.com", permissionId: "17254402958376100233" },
      files: drives.second.files,
      put: (name, bytes) => storeIn(drives.second, name, Buffer.from(bytes)),
      byName: (name) => [...drives.second.files.values()].filter((file) => file.name === name),
    },
    issueAccessToken: (account = "first") => {
      const token = `at-${randomUUID()}`;
      accessTokens.set(token, Date.now() + standin.tokens.expiresIn * 1000);
      tokenAccounts.set(token, account);
      issued.push(token);
      return token;
    },
    refreshTokens,
    labels: new Map(),
    issued,
    fail: (fault) => faults.push({ times: 1, ...fault }),
    drop: (match, times = 1, after = 0) => drops.push({ match, times, after }),
    after: (match, count, action) => afters.push({ match, times: count, action }),
    expireAccessTokens: () => {
      for (const token of accessTokens.keys()) accessTokens.set(token, 0);
    },
    revokeRefreshTokens: () => refreshTokens.clear(),
    searchLag: false,
    catchUp: () => {
      for (const drive of Object.values(drives)) drive.hiddenFromSearch.clear();
    },
    sessions,
    expireSessions: () => {
      sessions.clear();
      chunks.clear();
    },
    misanswerChunks: (kind, times = 1, after = 0) => misanswers.push({ kind, times, after }),
    damageNextSession: (kind) => (damage = kind),
    dropAfterCreate: (times = 1) => (dropCreates += times),
    holdCreates: (times = 1, after = 0) => {
      holdCreates += times;
      passCreates += after;
    },
    heldCreates: () => held.length,
    releaseCreates: () => {
      for (const land of held.splice(0)) land();
    },
    dropHeldCreates: () => {
      held.splice(0);
      holdCreates = 0;
      passCreates = 0;
    },
    flipStoredByte: (id, index = 0) => {
      const file = files.get(id);
      if (file) file.bytes[index] = file.bytes[index]! ^ 0x01;
    },
    refusedDownloads: new Map(),
    delayMs: 0,
    holdUntilInFlight: (count) => {
      gate = count;
    },
    hold: (match, at = "arrival") => {
      let released = false;
      let go: (() => void) | null = null;
      let reach!: (entry: DriveLogEntry) => void;
      const reached = new Promise<DriveLogEntry>((resolve) => (reach = resolve));
      const hook = {
        match,
        at,
        park: (entry: DriveLogEntry, next: () => void) => {
          go = next;
          reach(entry);
          if (released) next();
        },
      };
      holds.push(hook);
      return {
        reached,
        release: () => {
          released = true;
          const index = holds.indexOf(hook);
          if (index >= 0) holds.splice(index, 1);
          go?.();
        },
      };
    },
    client: { ...TEST_DRIVE_CLIENT },
    consent: {},
    tokens: { expiresIn: 3600 },
    pageSize: 1000,
    maxSimpleUploadBytes: MAX_SIMPLE_UPLOAD_BYTES,
    stop: async () => {
      for (const socket of sockets) socket.destroy();
      await new Promise((closed) => server.close(() => closed(undefined)));
    },
  };

  const take = <T extends { match: DriveMatch; times: number }>(list: T[], method: string, path: string): T | undefined => {
    const index = list.findIndex((entry) => `${method} ${path}`.startsWith(entry.match));
    if (index < 0) return undefined;
    const entry = list[index]!;
    entry.times -= 1;
    if (entry.times <= 0) list.splice(index, 1);
    return entry;
  };

  async function handle(request: IncomingMessage, response: ServerResponse, body: Buffer, entry: DriveLogEntry): Promise<void> {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    const { method, path } = entry;
    const send = (status: number, value?: unknown, headers: Record<string, string> = {}) => {
      entry.status = status;
      if (value === undefined) response.writeHead(status, { ...CORS, ...headers }).end();
      else if (Buffer.isBuffer(value))
        response.writeHead(status, { ...CORS, "content-type": "application/octet-stream", ...headers }).end(value);
      else response.writeHead(status, { ...CORS, "content-type": "application/json", ...headers }).end(JSON.stringify(value));
    };
    const driveError = (status: number, reason: string, headers: Record<string, string> = {}, message = reason) =>
      send(status, driveErrorBody(status, reason, message), headers);
    const oauthError = (status: number, error: string, description: string) => send(status, { error, error_description: description });

    if (method === "OPTIONS") return send(204);
    /** After a create has stored its file: whether its answer is lost on the way (`dropAfterCreate`). */
    const dropCreated = () => {
      if (dropCreates <= 0) return false;
      dropCreates -= 1;
      entry.status = 0;
      request.socket.destroy();
      return true;
    };
    const tooLarge = () =>
      driveError(413, "uploadTooLarge", {}, `Media larger than ${MAX_SIMPLE_UPLOAD_BYTES} bytes must be sent as a resumable upload.`);

    const drop = drops.find((entry) => `${method} ${path}`.startsWith(entry.match));
    if (drop && drop.after > 0) drop.after -= 1;
    else if (take(drops, method, path)) {
      entry.status = 0;
      request.socket.destroy();
      return;
    }
    const fault = take(faults, method, path);
    if (fault) {
      return driveError(
        fault.status,
        fault.reason ?? "standinFault",
        fault.retryAfter !== undefined ? { "retry-after": fault.retryAfter } : {},
      );
    }

    // Sign-in.
    if (method === "GET" && path === "/o/oauth2/v2/auth") {
      const q = url.searchParams;
      const redirect = q.get("redirect_uri") ?? "";
      const wellFormed =
        q.get("client_id") === standin.client.clientId &&
        /^http:\/\/127\.0\.0\.1:\d+$/.test(redirect) &&
        q.get("response_type") === "code" &&
        q.get("code_challenge_method") === "S256" &&
        /^[A-Za-z0-9_-]{43}$/.test(q.get("code_challenge") ?? "") &&
        (q.get("scope") ?? "").endsWith("/auth/drive.appdata");
      if (!wellFormed) return send(400, { error: "invalid_request" });
      const back = new URL(redirect);
      if (standin.consent.error) {
        back.searchParams.set("error", standin.consent.error);
      } else {
        const code = `code-${randomUUID()}`;
        codes.set(code, {
          clientId: q.get("client_id")!,
          redirectUri: redirect,
          challenge: q.get("code_challenge")!,
          account: standin.consent.account ?? "first",
        });
        back.searchParams.set("code", code);
      }
      back.searchParams.set("state", standin.consent.wrongState ? "another-state" : (q.get("state") ?? ""));
      return send(302, undefined, { location: back.toString() });
    }
    if (method === "POST" && path === "/token") {
      const form = new URLSearchParams(body.toString("utf8"));
      entry.form = { grantType: form.get("grant_type"), fields: [...form.keys()] };
      if (form.get("client_id") !== standin.client.clientId || form.get("client_secret") !== standin.client.clientSecret) {
        return oauthError(401, "invalid_client", "The OAuth client was not found.");
      }
      const issue = (refreshToken: string | undefined, account: DriveAccountName, label?: string) => {
        const accessToken = standin.issueAccessToken(account);
        if (label !== undefined) {
          accessLabels.set(accessToken, label);
          if (refreshToken) standin.labels.set(refreshToken, label);
        }
        if (refreshToken) {
          refreshTokens.add(refreshToken);
          tokenAccounts.set(refreshToken, account);
          issued.push(refreshToken);
        }
        const { expiresIn, answeredExpiresIn } = standin.tokens;
        const lifetime = answeredExpiresIn === undefined ? expiresIn : answeredExpiresIn;
        return send(200, {
          access_token: accessToken,
          ...(lifetime === null ? {} : { expires_in: lifetime }),
          token_type: "Bearer",
          ...(refreshToken ? { refresh_token: refreshToken } : {}),
        });
      };
      if (form.get("grant_type") === "authorization_code") {
        const grant = codes.get(form.get("code") ?? "");
        if (!grant || grant.redirectUri !== form.get("redirect_uri") || sha256Url(form.get("code_verifier") ?? "") !== grant.challenge) {
          return oauthError(400, "invalid_grant", "Bad Request");
        }
        codes.delete(form.get("code")!);
        return issue(standin.tokens.omitRefreshToken ? undefined : `rt-${randomUUID()}`, grant.account);
      }
      if (form.get("grant_type") === "refresh_token") {
        const given = form.get("refresh_token") ?? "";
        if (!refreshTokens.has(given)) return oauthError(400, "invalid_grant", "Token has been expired or revoked.");
        const account = tokenAccounts.get(given) ?? "first";
        const label = standin.labels.get(given);
        if (!standin.tokens.rotateOnRefresh) return issue(undefined, account, label);
        refreshTokens.delete(given);
        return issue(`rt-${randomUUID()}`, account, label);
      }
      return oauthError(400, "unsupported_grant_type", "Invalid grant_type: " + (form.get("grant_type") ?? ""));
    }

    // The drive: every call needs a token the stand-in issued that has not expired.
    if (entry.auth !== "valid") {
      return send(401, driveErrorBody(401, "authError", "Invalid Credentials", { location: "Authorization", locationType: "header" }), {
        "www-authenticate": 'Bearer realm="https://accounts.google.com/", error="invalid_token"',
      });
    }
    // The drive of the account the token was issued for.
    const bearer = /^Bearer (.+)$/.exec(request.headers.authorization ?? "")?.[1] ?? "";
    const accountName = tokenAccounts.get(bearer) ?? "first";
    const drive = drives[accountName];
    const { files, changes, hiddenFromSearch } = drive;
    const store = (name: string, bytes: Buffer) => storeIn(drive, name, bytes);
    const record = (change: Omit<Change, "seq">) => recordIn(drive, change);
    const q = url.searchParams;
    // A listed file's size (a decimal text, as the service writes an int64) only when the fields ask for it.
    const withSize = /\bsize\b/.test(q.get("fields") ?? "");
    const listed = (file: DriveFileRecord) => ({ id: file.id, name: file.name, ...(withSize ? { size: String(file.bytes.length) } : {}) });
    const fileMatch = /^\/(upload\/)?drive\/v3\/files\/([^/]+)$/.exec(path);

    if (method === "GET" && path === "/drive/v3/about") {
      if (q.get("fields") === "user") {
        const { email, permissionId } = accountName === "first" ? standin.account : standin.second.account;
        const user = { kind: "drive#user", displayName: "Drive User", me: true, permissionId, emailAddress: email };
        return send(200, email === null ? {} : { user });
      }
      return send(200, { storageQuota: { limit: standin.account.limit, usage: standin.account.usage } });
    }
    if (method === "GET" && path === "/drive/v3/files") {
      if (q.get("spaces") !== "appDataFolder") return driveError(400, "invalidParameter");
      let all = [...files.values()];
      const query = q.get("q");
      if (query !== null) {
        const name = parseNameQuery(query);
        if (name === null) return driveError(400, "invalidQuery");
        all = all.filter((file) => file.name === name && !hiddenFromSearch.has(file.id));
      }
      if (q.get("orderBy") === "createdTime") all.sort((a, b) => a.createdTime.localeCompare(b.createdTime) || a.id.localeCompare(b.id));
      const size = Math.min(standin.pageSize, Number(q.get("pageSize") ?? 100) || 100);
      const from = Number(q.get("pageToken") ?? 0);
      const page = all.slice(from, from + size);
      return send(200, { files: page.map(listed), ...(from + size < all.length ? { nextPageToken: String(from + size) } : {}) });
    }
    if (method === "GET" && path === "/drive/v3/changes/startPageToken") {
      return send(200, { startPageToken: String(changes.length + 1) });
    }
    if (method === "GET" && path === "/drive/v3/changes") {
      const from = Number(q.get("pageToken"));
      if (!Number.isInteger(from) || from < 1) return driveError(400, "invalidParameter");
      const pending = changes.filter((change) => change.seq >= from);
      const page = pending.slice(0, standin.pageSize);
      const more = pending.length > page.length;
      return send(200, {
        changes: page.map((change) => {
          const file = files.get(change.fileId);
          return change.removed || !file
            ? { fileId: change.fileId, removed: true }
            : { fileId: change.fileId, removed: false, file: listed(file) };
        }),
        ...(more ? { nextPageToken: String(page.at(-1)!.seq + 1) } : { newStartPageToken: String(changes.length + 1) }),
      });
    }
    if (method === "GET" && fileMatch && !fileMatch[1] && q.get("alt") === "media") {
      const file = files.get(decodeURIComponent(fileMatch[2]!));
      const refused = file ? standin.refusedDownloads.get(file.id) : undefined;
      if (refused && !(refused === "cannotDownloadAbusiveFile" && q.get("acknowledgeAbuse") === "true")) return driveError(403, refused);
      return file ? send(200, file.bytes) : driveError(404, "notFound");
    }
    if (method === "GET" && fileMatch && !fileMatch[1] && !q.has("alt")) {
      // A file's metadata by id, the fields asked for: unlike name search, it never lags.
      const file = files.get(decodeURIComponent(fileMatch[2]!));
      return file ? send(200, fileResource(file, q.get("fields"))) : driveError(404, "notFound");
    }
    if (method === "DELETE" && fileMatch && !fileMatch[1]) {
      const id = decodeURIComponent(fileMatch[2]!);
      if (!files.has(id)) return driveError(404, "notFound");
      removeIn(drive, id);
      return send(204);
    }
    if (method === "PATCH" && fileMatch?.[1] && q.get("uploadType") === "media") {
      const file = files.get(decodeURIComponent(fileMatch[2]!));
      if (!file) return driveError(404, "notFound");
      if (body.length > standin.maxSimpleUploadBytes) return tooLarge();
      file.bytes = body;
      record({ fileId: file.id, removed: false });
      return send(200, fileResource(file));
    }
    if (q.get("uploadType") === "resumable" && !q.has("upload_id")) {
      const start = (name: string | null, fileId: string | null) => {
        const uploadId = randomUUID();
        const total = Number(request.headers["x-upload-content-length"] ?? NaN);
        sessions.set(uploadId, { name, fileId, received: 0, total: Number.isInteger(total) ? total : null, fields: q.get("fields") });
        chunks.set(uploadId, []);
        const at = new URL(`${standin.url}${path}`);
        at.searchParams.set("uploadType", "resumable");
        at.searchParams.set("upload_id", uploadId);
        return send(200, undefined, { location: at.toString() });
      };
      if (method === "POST" && path === "/upload/drive/v3/files") {
        let metadata: { name?: unknown; parents?: unknown } | null;
        try {
          metadata = JSON.parse(body.toString("utf8")) as { name?: unknown; parents?: unknown } | null;
        } catch {
          metadata = null;
        }
        if (typeof metadata?.name !== "string" || JSON.stringify(metadata.parents) !== '["appDataFolder"]') {
          return driveError(400, "badContent");
        }
        return start(metadata.name, null);
      }
      if (method === "PATCH" && fileMatch?.[1]) {
        const file = files.get(decodeURIComponent(fileMatch[2]!));
        return file ? start(null, file.id) : driveError(404, "notFound");
      }
    }
    if (method === "PUT" && (path === "/upload/drive/v3/files" || fileMatch?.[1]) && q.has("upload_id")) {
      const uploadId = q.get("upload_id")!;
      // A finished session answers any later request with its file, as the service does.
      const done = finished.get(uploadId);
      const doneFile = done && files.get(done.fileId);
      if (doneFile) return send(200, fileResource(doneFile, done.fields));
      const session = sessions.get(uploadId);
      if (!session) return driveError(404, "notFound");
      const range = /^bytes (?:(\d+)-(\d+)|\*)\/(\d+|\*)$/.exec(String(request.headers["content-range"] ?? ""));
      const incomplete = (received = session.received) => send(308, undefined, received > 0 ? { range: `bytes=0-${received - 1}` } : {});
      if (!range) return driveError(400, "badContent", {}, "Content-Range is missing or malformed");
      const total = range[3] === "*" ? null : Number(range[3]);
      if (total !== null && session.total !== null && total !== session.total) return driveError(400, "badContent");
      if (range[1] === undefined) {
        if (body.length > 0) return driveError(400, "badContent");
        return incomplete();
      }
      const first = Number(range[1]);
      const last = Number(range[2]);
      if (last - first + 1 !== body.length || (total !== null && last >= total)) return driveError(400, "badContent");
      // A chunk that starts past what arrived cannot be joined; one that overlaps it is taken from where it ends.
      if (first > session.received) return driveError(400, "badContent", {}, "Chunk starts past the received bytes");
      if (total === null || last + 1 < total) {
        if (body.length % RESUMABLE_CHUNK_UNIT !== 0) return driveError(400, "badContent", {}, "Chunks must be a multiple of 256 KiB");
      }
      const pending = misanswers[0];
      let misanswer: (typeof misanswers)[number]["kind"] | null = null;
      if (pending && pending.after > 0) pending.after -= 1;
      else if (pending) {
        misanswer = pending.kind;
        if (--pending.times <= 0) misanswers.shift();
      }
      if (misanswer === "stall") return incomplete();
      if (misanswer === "stall-no-range") return send(308);
      // Bytes that arrived before (a chunk sent again) are not taken twice.
      if (last >= session.received) {
        chunks.get(uploadId)!.push(body.subarray(session.received - first));
        session.received = last + 1;
      }
      if (misanswer === "overclaim") return incomplete(session.received + RESUMABLE_CHUNK_UNIT);
      if (total === null || session.received < total) return incomplete();
      let bytes = Buffer.concat(chunks.get(uploadId)!);
      sessions.delete(uploadId);
      chunks.delete(uploadId);
      if (damage === "flip") bytes[bytes.length >> 1] ^= 0x01;
      if (damage === "short") bytes = bytes.subarray(0, bytes.length - 1);
      damage = null;
      let id = session.fileId;
      if (id !== null) {
        const file = files.get(id);
        if (!file) return driveError(404, "notFound");
        file.bytes = bytes;
        record({ fileId: id, removed: false });
      } else {
        id = store(session.name!, bytes);
      }
      finished.set(uploadId, { fileId: id, fields: session.fields });
      if (session.fileId === null && dropCreated()) return;
      return send(200, fileResource(files.get(id)!, session.fields));
    }
    if (method === "POST" && path === "/upload/drive/v3/files" && q.get("uploadType") === "multipart") {
      const parts = parseMultipart(body, request.headers["content-type"] ?? "");
      const metadata = parts?.metadata as { name?: unknown; parents?: unknown } | undefined;
      if (!parts || typeof metadata?.name !== "string" || JSON.stringify(metadata.parents) !== '["appDataFolder"]') {
        return driveError(400, "badMultipart");
      }
      entry.multipart = { metadata: parts.metadata, mediaLength: parts.media.length };
      if (parts.media.length > standin.maxSimpleUploadBytes) return tooLarge();
      if (passCreates > 0) passCreates -= 1;
      else if (holdCreates > 0) {
        holdCreates -= 1;
        const name = metadata.name;
        held.push(() => {
          const id = store(name, parts.media);
          if (request.socket.destroyed) return;
          send(200, fileResource(files.get(id)!));
        });
        return;
      }
      const id = store(metadata.name, parts.media);
      if (dropCreated()) return;
      return send(200, fileResource(files.get(id)!, q.get("fields")));
    }
    return driveError(404, "notFound");
  }

  /** The file a request is about, as `DriveLogEntry.name` gives it. */
  const nameOf = (entry: DriveLogEntry, url: URL, body: Buffer, contentType: string): string | undefined => {
    const byId = /^\/(?:upload\/)?drive\/v3\/files\/([^/]+)$/.exec(entry.path);
    if (byId) return files.get(decodeURIComponent(byId[1]!))?.name;
    if (entry.path === "/drive/v3/files") {
      const query = url.searchParams.get("q");
      return query === null ? undefined : (parseNameQuery(query) ?? undefined);
    }
    if (entry.method !== "POST" || entry.path !== "/upload/drive/v3/files") return undefined;
    try {
      const metadata =
        url.searchParams.get("uploadType") === "multipart"
          ? parseMultipart(body, contentType)?.metadata
          : JSON.parse(body.toString("utf8"));
      const name = (metadata as { name?: unknown } | null | undefined)?.name;
      return typeof name === "string" ? name : undefined;
    } catch {
      return undefined;
    }
  };

  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      standin.onTheWay.delete(String(request.headers[ROUTE_ID_HEADER]));
      deciding += 1;
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      const url = new URL(request.url ?? "/", "http://127.0.0.1");
      const bearer = /^Bearer (.+)$/.exec(request.headers.authorization ?? "")?.[1];
      const entry: DriveLogEntry = {
        method: request.method ?? "",
        path: url.pathname,
        query: [...url.searchParams],
        auth: bearer === undefined ? "none" : (accessTokens.get(bearer) ?? 0) > Date.now() ? "valid" : "invalid",
        status: 0,
      };
      const sentRange = /^bytes (?:(\d+)-(\d+)|\*)\//.exec(String(request.headers["content-range"] ?? ""));
      // Logged as it arrives, so a chunk dropped on the way still shows what it carried.
      if (request.method === "PUT" && sentRange)
        entry.range = sentRange[1] === undefined ? null : [Number(sentRange[1]), Number(sentRange[2])];
      const bearerLabel = bearer === undefined ? undefined : accessLabels.get(bearer);
      if (bearerLabel !== undefined) entry.by = bearerLabel;
      const about = nameOf(entry, url, Buffer.concat(chunks), request.headers["content-type"] ?? "");
      if (about !== undefined) entry.name = about;
      log.push(entry);
      const finish = () => {
        inFlight -= 1;
        const index = afters.findIndex((hook) => `${entry.method} ${entry.path}`.startsWith(hook.match));
        if (index < 0) return;
        const hook = afters[index]!;
        hook.times -= 1;
        if (hook.times > 0) return;
        afters.splice(index, 1);
        hook.action();
      };
      response.on("close", finish);
      const answer = () =>
        setTimeout(() => {
          handle(request, response, Buffer.concat(chunks), entry)
            .catch((error: unknown) => {
              entry.status = 500;
              if (!response.headersSent) response.writeHead(500, CORS).end(String(error));
            })
            .finally(() => (deciding -= 1));
        }, standin.delayMs);
      const proceed = () => {
        if (gate > inFlight) {
          // A client that never sends them all at once still gets its answers, and the count shows it.
          if (gated.length === 0) gateDeadline = setTimeout(openGate, GATE_DEADLINE_MS).unref();
          return void gated.push(answer);
        }
        openGate();
        answer();
      };
      const hold = holds.findIndex(
        ({ match }) =>
          `${entry.method} ${entry.path}`.startsWith(match.match) &&
          (match.by === undefined || match.by === entry.by) &&
          (match.name === undefined || match.name === entry.name),
      );
      if (hold < 0) return proceed();
      const [hook] = holds.splice(hold, 1);
      if (hook!.at === "arrival") return hook!.park(entry, proceed);
      // The drive does the request now; its answer leaves on release.
      const end = response.end.bind(response) as (...args: unknown[]) => ServerResponse;
      (response as { end: unknown }).end = (...args: unknown[]) => {
        hook!.park(entry, () => end(...args));
        return response;
      };
      proceed();
    });
  });
  server.on("connection", (socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  await new Promise<void>((listening) => server.listen(options.port ?? 0, "127.0.0.1", listening));
  standin.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return standin;
}

/** The real hosts whose requests the page makes and the stand-in answers. */
export const DRIVE_ORIGINS = [BUILT_IN_ENDPOINTS.googleAccounts, BUILT_IN_ENDPOINTS.googleOauth, BUILT_IN_ENDPOINTS.googleApis];

/** A real-host URL with the stand-in in the host's place. */
export function toStandinUrl(standin: DriveStandin, url: string): string {
  const parsed = new URL(url);
  return `${standin.url}${parsed.pathname}${parsed.search}`;
}

/** Sends the page's sign-in and drive requests to the stand-in instead of the service. */
export async function routeDrive(page: Page, standin: DriveStandin): Promise<void> {
  for (const origin of DRIVE_ORIGINS) {
    await page.route(`${origin}/**`, async (route) => {
      const request = route.request();
      if (request.method() === "OPTIONS") return route.fulfill({ status: 204, headers: CORS });
      const id = randomUUID();
      standin.onTheWay.add(id);
      try {
        const sent = { ...(await request.allHeaders()), [ROUTE_ID_HEADER]: id };
        const response = await route.fetch({ url: toStandinUrl(standin, request.url()), headers: sent, maxRedirects: 0 });
        const headers: Record<string, string> = { ...response.headers(), ...CORS };
        // A resumable session's address names the host the page asked, as the service's does.
        if (headers.location?.startsWith(standin.url))
          headers.location = `${new URL(request.url()).origin}${headers.location.slice(standin.url.length)}`;
        return await route.fulfill({ response, headers });
      } catch {
        // The stand-in dropped the connection: the page sees a network failure. A page closed
        // meanwhile has no request left to fail.
        return route.abort("connectionreset").catch(() => {});
      } finally {
        standin.onTheWay.delete(id);
      }
    });
  }
}
