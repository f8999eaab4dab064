// A stand-in for every model server the page talks to, on 127.0.0.1: the three cloud APIs with
// their model lists, the maker's recommendations file, an OpenAI-compatible server and the local
// model server's native and OpenAI-compatible endpoints. Each lives under its own first path
// segment (/gemini, /openai, /anthropic, /recommendations, /custom, /ollama). It answers CORS
// preflights, refuses a page's Anthropic call without the browser-access header as the real
// service does, logs every request (never a key: only which header carried one), and fails at
// will. Tests start and stop it; `node e2e/standins/serve.mjs modelServers` runs it for scripts.
import { readFileSync } from "node:fs";
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import { createServer as createTcpServer, type AddressInfo } from "node:net";
import type { Page } from "playwright-core";
import { BUILT_IN_ENDPOINTS } from "../../src/endpoints";

export type ProviderRoute = "gemini" | "openai" | "anthropic" | "recommendations" | "custom" | "ollama";

export const PROVIDER_ROUTES: readonly ProviderRoute[] = ["gemini", "openai", "anthropic", "recommendations", "custom", "ollama"];

export interface LoggedRequest {
  route: ProviderRoute | "unknown";
  method: string;
  /** The path under the route, query included. */
  path: string;
  /** Which header carried a credential ("authorization", "x-api-key", "x-goog-api-key"), or null. */
  authHeader: string | null;
  /** Whether that credential equals the key the test expects for this route. */
  keyMatches: boolean | null;
  /** Top-level keys of a JSON body, sorted. */
  bodyKeys: string[];
  /** The JSON body itself, for tests that look at what was asked; never holds a key. */
  body: unknown;
  origin: string | null;
  /** For a CORS preflight, the headers the browser asked to send. */
  preflightHeaders: string | null;
  /** Whether the request said it means to call Anthropic from a page. */
  browserAccess: boolean;
}

/**
 * One scripted failure: an HTTP answer, a request that is never answered, or a 200 answer whose
 * body never ends (a flood).
 */
export type Fault = { status: number; headers?: Record<string, string>; body?: unknown } | { hang: true } | { flood: true };

/** One flood answer: the bytes the stand-in got onto the wire, and when the client closed it. */
export interface Flood {
  written: number;
  closed: Promise<void>;
}

export interface ModelServersStandin {
  /** http://127.0.0.1:PORT */
  url: string;
  /** The base address of a route: url + "/" + route. */
  base(route: ProviderRoute): string;
  log: LoggedRequest[];
  /** Scripts the next answers of requests whose target matches: "<route> <what>" or a model id. */
  fail(target: string, ...faults: Fault[]): void;
  /** The keys the stand-in expects, per route; the log only says whether each matched. */
  keys: Partial<Record<ProviderRoute, string>>;
  /** Models each server lists; Gemini's carry their methods, Anthropic's their line and time. */
  models: {
    gemini: { name: string; supportedGenerationMethods: string[] }[];
    openai: string[];
    anthropic: { id: string; created_at?: string; line?: string }[];
    custom: string[];
    /** A model without a family is listed as a vision model's ("qwen25vl"). */
    ollama: { name: string; size?: number; family?: string }[];
  };
  /** How Gemini's list pages: one page, the same token for ever, or a new token for ever. */
  geminiPaging: "single" | "repeat" | "endless";
  /** Whether the custom server lists its models as {data: [...]} or as a plain array. */
  customListShape: "data" | "array";
  recommendations: unknown;
  ollamaVersion: string;
  /** The bytes of the next /api/pull answers, chunk by chunk. */
  pullChunks: Uint8Array[];
  /** The text every model call answers with. */
  answerText: string;
  /** Chat completions also carry this as `reasoning_content`, as reasoning servers answer. */
  answerReasoning: string | null;
  /** The flood answers sent, in order. */
  floods: Flood[];
  stop(): Promise<void>;
}

/**
 * The most a flood may have written past what its client read by the time the client closed it:
 * the largest socket buffers this machine lets the two ends grow to (read from the kernel's
 * settings, 64 MiB when they cannot be read), and `clientBytes` for what the client itself reads
 * ahead of the code that counts.
 */
export function floodSlackBytes(clientBytes = 8 * 1024 * 1024): number {
  const largest = (file: string) => {
    try {
      return Number(readFileSync(file, "utf8").trim().split(/\s+/).pop());
    } catch {
      return Number.NaN;
    }
  };
  const buffers = largest("/proc/sys/net/ipv4/tcp_rmem") + largest("/proc/sys/net/ipv4/tcp_wmem");
  return (Number.isFinite(buffers) ? buffers : 64 * 1024 * 1024) + clientBytes;
}

/** Chunks of lines of JSON cut at the given byte offsets of their joined text. */
export function pullStream(lines: unknown[], cutAt: number[] = []): Uint8Array[] {
  const bytes = Buffer.from(lines.map((line) => (typeof line === "string" ? line : JSON.stringify(line)) + "\n").join(""), "utf8");
  const chunks: Uint8Array[] = [];
  let start = 0;
  for (const cut of [...cutAt, bytes.length]) {
    if (cut > start) chunks.push(bytes.subarray(start, cut));
    start = Math.max(start, cut);
  }
  return chunks;
}

const CREDENTIAL_HEADERS = ["authorization", "x-api-key", "x-goog-api-key"] as const;

function credentialOf(request: IncomingMessage): { header: string; value: string } | null {
  for (const header of CREDENTIAL_HEADERS) {
    const value = request.headers[header];
    if (typeof value === "string") return { header, value: value.replace(/^Bearer\s+/i, "") };
  }
  return null;
}

function readJson(text: string): unknown {
  try {
    return text ? JSON.parse(text) : undefined;
  } catch {
    return undefined;
  }
}

const corsHeaders = (request: IncomingMessage) => ({
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, POST, OPTIONS",
  "access-control-allow-headers": request.headers["access-control-request-headers"] ?? "*",
  "access-control-expose-headers": "retry-after, retry-after-ms",
  "access-control-max-age": "600",
});

/** The model a generation request names, from its path or its body. */
function modelOfRequest(route: ProviderRoute, path: string, body: unknown): string | null {
  if (route === "gemini") return /\/models\/([^/:?]+):generateContent/.exec(path)?.[1] ?? null;
  const model = typeof body === "object" && body !== null ? (body as Record<string, unknown>).model : undefined;
  return typeof model === "string" ? model : null;
}

function generationAnswer(route: ProviderRoute, path: string, model: string, text: string, reasoning: string | null = null): unknown {
  const usage = { input: 12, output: 7 };
  if (route === "gemini") {
    return {
      candidates: [{ content: { role: "model", parts: [{ text }] }, finishReason: "STOP", index: 0 }],
      usageMetadata: { promptTokenCount: usage.input, candidatesTokenCount: usage.output, totalTokenCount: usage.input + usage.output },
      modelVersion: model,
    };
  }
  if (route === "anthropic") {
    return {
      id: "msg_standin",
      type: "message",
      role: "assistant",
      model,
      content: [{ type: "text", text }],
      stop_reason: "end_turn",
      stop_sequence: null,
      usage: { input_tokens: usage.input, output_tokens: usage.output },
    };
  }
  if (path.startsWith("/v1/responses")) {
    return {
      id: "resp_standin",
      object: "response",
      created_at: 1_700_000_000,
      status: "completed",
      model,
      error: null,
      incomplete_details: null,
      output: [
        {
          type: "message",
          id: "msg_standin",
          status: "completed",
          role: "assistant",
          content: [{ type: "output_text", text, annotations: [] }],
        },
      ],
      usage: { input_tokens: usage.input, output_tokens: usage.output, total_tokens: usage.input + usage.output },
    };
  }
  return {
    id: "chatcmpl-standin",
    object: "chat.completion",
    created: 1_700_000_000,
    model,
    choices: [
      {
        index: 0,
        message: { role: "assistant", content: text, ...(reasoning !== null && { reasoning_content: reasoning }) },
        finish_reason: "stop",
      },
    ],
    usage: { prompt_tokens: usage.input, completion_tokens: usage.output, total_tokens: usage.input + usage.output },
  };
}

export async function start(options: { port?: number } = {}): Promise<ModelServersStandin> {
  const faults = new Map<string, Fault[]>();
  const hanging = new Set<ServerResponse>();
  let pageCounter = 0;

  const standin: ModelServersStandin = {
    url: "",
    base: (route) => `${standin.url}/${route}`,
    log: [],
    fail: (target, ...next) => faults.set(target, [...(faults.get(target) ?? []), ...next]),
    keys: {},
    models: {
      gemini: [
        { name: "models/gemini-3.8-flash", supportedGenerationMethods: ["generateContent", "countTokens"] },
        { name: "models/gemini-3.6-flash", supportedGenerationMethods: ["generateContent"] },
        { name: "models/gemini-3.5-flash", supportedGenerationMethods: ["generateContent"] },
        { name: "models/gemini-2.5-flash", supportedGenerationMethods: ["generateContent"] },
        { name: "models/text-embedding-9", supportedGenerationMethods: ["embedContent"] },
      ],
      openai: ["gpt-6-luna", "gpt-5.4-mini"],
      anthropic: [
        { id: "claude-haiku-5-5", created_at: "2026-09-01T00:00:00Z", line: "haiku" },
        { id: "claude-haiku-4-5-20251001", created_at: "2025-10-01T00:00:00Z", line: "haiku" },
      ],
      custom: ["qwen-vl"],
      ollama: [{ name: "qwen2.5vl:7b", size: 6_000_000_000 }],
    },
    geminiPaging: "single",
    customListShape: "data",
    recommendations: {
      version: 1,
      updatedAt: "2026-11-01",
      providers: { gemini: { candidates: ["gemini-3.8-flash", "gemini-3.6-flash"], exclude: [], preferNewest: false } },
    },
    ollamaVersion: "0.7.1",
    pullChunks: pullStream([{ status: "pulling manifest" }, { status: "success" }]),
    answerText: '{"ok":true}',
    answerReasoning: null,
    floods: [],
    stop: async () => {
      for (const response of hanging) response.destroy();
      server.closeAllConnections();
      await new Promise<void>((closed) => server.close(() => closed()));
    },
  };

  const takeFault = (...targets: (string | null)[]): Fault | undefined => {
    for (const target of targets) {
      if (target === null) continue;
      const queue = faults.get(target);
      if (queue && queue.length > 0) return queue.shift();
    }
    return undefined;
  };

  function answer(route: ProviderRoute, request: IncomingMessage, response: ServerResponse, path: string, body: unknown): void {
    const json = (status: number, value: unknown, headers: Record<string, string> = {}): void => {
      response.writeHead(status, { "content-type": "application/json", ...corsHeaders(request), ...headers }).end(JSON.stringify(value));
    };
    const pathname = path.split("?")[0]!;
    const query = new URL(path, "http://x").searchParams;
    const isModelList = request.method === "GET" && (pathname === "/v1/models" || pathname === "/v1beta/models");
    const model = modelOfRequest(route, pathname, body);
    const what = isModelList ? "models" : model !== null ? "generate" : pathname.split("/").pop()!;

    const fault = takeFault(model, `${route} ${what}`);
    if (fault && "hang" in fault) {
      hanging.add(response);
      response.on("close", () => hanging.delete(response));
      return;
    }
    if (fault && "flood" in fault) return flood(request, response);
    if (fault) {
      const text =
        typeof fault.body === "string"
          ? fault.body
          : JSON.stringify(fault.body ?? { error: { message: `stand-in fault ${fault.status}` } });
      response.writeHead(fault.status, { "content-type": "application/json", ...corsHeaders(request), ...fault.headers }).end(text);
      return;
    }

    if (route === "anthropic" && request.headers.origin && request.headers["anthropic-dangerous-direct-browser-access"] !== "true") {
      return json(401, {
        type: "error",
        error: { type: "authentication_error", message: "CORS requests must set 'anthropic-dangerous-direct-browser-access' header" },
      });
    }

    switch (route) {
      case "recommendations":
        return json(200, standin.recommendations);
      case "gemini":
        if (isModelList) {
          pageCounter += 1;
          const next =
            standin.geminiPaging === "repeat" ? "same-token" : standin.geminiPaging === "endless" ? `token-${pageCounter}` : undefined;
          return json(200, { models: query.has("pageToken") ? [] : standin.models.gemini, ...(next ? { nextPageToken: next } : {}) });
        }
        break;
      case "openai":
        if (isModelList)
          return json(200, { object: "list", data: standin.models.openai.map((id) => ({ id, object: "model", created: 1_700_000_000 })) });
        break;
      case "anthropic":
        if (isModelList)
          return json(200, { data: standin.models.anthropic.map((item) => ({ type: "model", ...item })), has_more: false, last_id: null });
        break;
      case "custom":
        if (isModelList) {
          const list = standin.models.custom.map((id) => ({ id, object: "model" }));
          return json(200, standin.customListShape === "array" ? list : { object: "list", data: list });
        }
        break;
      case "ollama":
        if (pathname === "/api/version") return json(200, { version: standin.ollamaVersion });
        if (pathname === "/api/tags")
          return json(200, {
            models: standin.models.ollama.map(({ family = "qwen25vl", ...m }) => ({
              ...m,
              digest: "d",
              modified_at: "",
              details: { family },
            })),
          });
        if (pathname === "/api/ps") return json(200, { models: [] });
        if (pathname === "/api/pull") {
          response.writeHead(200, { "content-type": "application/x-ndjson", ...corsHeaders(request) });
          const chunks = [...standin.pullChunks];
          const send = (): void => {
            const chunk = chunks.shift();
            if (chunk === undefined) response.end();
            else response.write(chunk, () => setTimeout(send, 5));
          };
          return send();
        }
        break;
    }
    if (request.method === "POST" && model !== null)
      return json(200, generationAnswer(route, pathname, model, standin.answerText, standin.answerReasoning));
    return json(404, { error: { message: `stand-in has no ${request.method} ${pathname}` } });
  }

  // A JSON answer that opens a text and never closes it: each piece is written once the one before
  // has left for the socket, so `written` counts what the client could have read, until it
  // closes the connection.
  function flood(request: IncomingMessage, response: ServerResponse): void {
    const piece = Buffer.alloc(64 * 1024, "x");
    let closed!: () => void;
    const entry: Flood = { written: 0, closed: new Promise<void>((resolve) => (closed = resolve)) };
    standin.floods.push(entry);
    hanging.add(response);
    response.on("close", () => {
      hanging.delete(response);
      closed();
    });
    response.writeHead(200, { "content-type": "application/json", ...corsHeaders(request) });
    response.write('{"text":"');
    const pour = (): void => {
      if (response.destroyed) return;
      response.write(piece, (error) => {
        if (error) return;
        entry.written += piece.length;
        pour();
      });
    };
    pour();
  }

  const server = createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const [, first = "", ...rest] = (request.url ?? "/").split("/");
      const route = (PROVIDER_ROUTES as readonly string[]).includes(first) ? (first as ProviderRoute) : null;
      const path = `/${rest.join("/")}`;
      const body = readJson(Buffer.concat(chunks).toString("utf8"));
      const credential = credentialOf(request);
      const expected = route ? standin.keys[route] : undefined;
      standin.log.push({
        route: route ?? "unknown",
        method: request.method ?? "",
        path,
        authHeader: credential?.header ?? null,
        keyMatches: credential && expected !== undefined ? credential.value === expected : null,
        bodyKeys: typeof body === "object" && body !== null && !Array.isArray(body) ? Object.keys(body).sort() : [],
        body,
        origin: typeof request.headers.origin === "string" ? request.headers.origin : null,
        preflightHeaders: request.method === "OPTIONS" ? (request.headers["access-control-request-headers"] ?? "") : null,
        browserAccess: request.headers["anthropic-dangerous-direct-browser-access"] === "true",
      });
      if (request.method === "OPTIONS") {
        response.writeHead(204, corsHeaders(request)).end();
        return;
      }
      if (!route) {
        response.writeHead(404, corsHeaders(request)).end();
        return;
      }
      answer(route, request, response, path, body);
    });
  });
  await new Promise<void>((listening) => server.listen(options.port ?? 0, "127.0.0.1", listening));
  standin.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return standin;
}

/** The built-in address of each cloud route, which a browser test reroutes to the stand-in. */
const CLOUD_ORIGINS: Partial<Record<ProviderRoute, string>> = {
  gemini: BUILT_IN_ENDPOINTS.gemini,
  openai: BUILT_IN_ENDPOINTS.openai,
  anthropic: BUILT_IN_ENDPOINTS.anthropic,
  recommendations: BUILT_IN_ENDPOINTS.modelRecommendations,
};

/**
 * Sends the page's calls to the providers' real addresses to the stand-in instead. The browser
 * still sends its own preflight first (the route only changes where the request goes), so the
 * stand-in's CORS answers are what the page is judged by.
 */
export async function routeModelServers(page: Page, standin: ModelServersStandin): Promise<void> {
  for (const [route, origin] of Object.entries(CLOUD_ORIGINS) as [ProviderRoute, string][]) {
    await page.route(`${origin}/**`, async (intercepted) => {
      const request = intercepted.request();
      const target = `${standin.base(route)}${new URL(request.url()).pathname}${new URL(request.url()).search}`;
      const response = await intercepted.fetch({ url: target });
      await intercepted.fulfill({ response });
    });
  }
}

/** A port on 127.0.0.1 that was free a moment ago and has nothing listening. */
export async function closedPort(): Promise<number> {
  const server = createTcpServer();
  await new Promise<void>((listening) => server.listen(0, "127.0.0.1", listening));
  const { port } = server.address() as AddressInfo;
  await new Promise((closed) => server.close(closed));
  return port;
}
