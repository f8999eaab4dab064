// The stand-ins' serve entry as scripts and the window suites use it: one exact line once it
// accepts requests, and a clean end on SIGTERM or SIGINT.
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { once } from "node:events";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { TEST_DRIVE_CLIENT as GOOGLE_DRIVE_CONFIG } from "./testClient";

const SERVE = resolve(import.meta.dirname, "serve.mjs");

function serve(...args: string[]) {
  const child = spawn(process.execPath, [SERVE, ...args], { stdio: "pipe" });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk: Buffer) => (stdout += chunk.toString()));
  child.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = once(child, "exit") as Promise<[number | null, NodeJS.Signals | null]>;
  return { child, exited, output: () => ({ stdout, stderr }) };
}

describe("the serve entry", () => {
  it.each(["SIGTERM", "SIGINT"] as const)("prints where it listens, answers, and ends with status 0 on %s", async (signal) => {
    const server = serve("errorService");
    await expect.poll(() => server.output().stdout, { timeout: 30_000 }).toMatch(/\n$/);
    const lines = server.output().stdout.split("\n");
    expect(lines).toHaveLength(2);
    expect(lines[0]).toMatch(/^listening on http:\/\/127\.0\.0\.1:\d+$/);
    const url = lines[0]!.slice("listening on ".length);

    const response = await fetch(`${url}/api/v1/events`, { method: "POST", body: "{}" });
    expect(response.status).toBe(202);
    server.child.kill(signal);
    expect(await server.exited).toEqual([0, null]);
    await expect(fetch(url)).rejects.toThrow();
  });

  it.each([
    [[]],
    [["noSuchService"]],
    [["../errorService"]],
    [["errorService", "--port"]],
    [["modelServers", "--set", "answerText"]],
    [["modelServers", "--set", "answerText={not json"]],
    [["modelServers", "--set", "noSuchField=1"]],
    [["modelServers", "--set", "stop=1"]],
  ])("refuses %j with status 2", async (args) => {
    const server = serve(...args);
    expect(await server.exited).toEqual([2, null]);
    expect(server.output().stdout).toBe("");
    expect(server.output().stderr).toContain("usage: node e2e/standins/serve.mjs");
  });

  it("runs the model servers too, each provider under its own path, with the fields it was given", async () => {
    const server = serve("modelServers", "--set", 'answerText="{\\"subject_type\\":null}"', "--set", 'ollamaVersion="9.9.9"');
    await expect.poll(() => server.output().stdout, { timeout: 30_000 }).toMatch(/\n$/);
    const url = server.output().stdout.trim().slice("listening on ".length);
    const version = await fetch(`${url}/ollama/api/version`);
    expect([version.status, await version.json()]).toEqual([200, { version: "9.9.9" }]);
    const models = (await (await fetch(`${url}/openai/v1/models`)).json()) as { data: unknown[] };
    expect(models.data.length).toBeGreaterThan(0);
    const answer = await fetch(`${url}/custom/v1/chat/completions`, {
      method: "POST",
      body: JSON.stringify({ model: "qwen-vl", messages: [] }),
    });
    const text = ((await answer.json()) as { choices: { message: { content: string } }[] }).choices[0]!.message.content;
    expect(text).toBe('{"subject_type":null}');
    server.child.kill("SIGTERM");
    expect(await server.exited).toEqual([0, null]);
  });

  it("takes control lines while it runs: fields, faults and its request log, one answer a line", async () => {
    const server = serve("modelServers", "--control");
    await expect.poll(() => server.output().stdout, { timeout: 30_000 }).toMatch(/\n$/);
    const url = server.output().stdout.trim().slice("listening on ".length);
    const tell = async (line: string) => {
      const before = server.output().stdout.length;
      server.child.stdin.write(`${line}\n`);
      await expect.poll(() => server.output().stdout.slice(before)).toMatch(/\n$/);
      return server.output().stdout.slice(before).trimEnd();
    };
    const ask = () =>
      fetch(`${url}/custom/v1/chat/completions`, { method: "POST", body: JSON.stringify({ model: "qwen-vl", messages: [] }) });

    expect(await tell('set answerText="second"')).toBe("ok");
    expect(await tell("get answerText")).toBe('"second"');
    expect(await tell('fail custom generate=[{"status":429,"headers":{"retry-after":"1"}}]')).toBe("ok");
    const refused = await ask();
    expect([refused.status, refused.headers.get("retry-after")]).toEqual([429, "1"]);
    const answered = (await (await ask()).json()) as { choices: { message: { content: string } }[] };
    expect(answered.choices[0]!.message.content).toBe("second");
    expect(JSON.parse(await tell("log"))).toEqual([
      { route: "custom", method: "POST", path: "/v1/chat/completions" },
      { route: "custom", method: "POST", path: "/v1/chat/completions" },
    ]);
    for (const line of [
      "set stop=1",
      "set noSuchField=1",
      "set answerText={not json",
      "fail custom generate=7",
      "get stop",
      "get noSuchField",
      "launch",
    ])
      expect(await tell(line), line).toMatch(/^error: /);
    server.child.kill("SIGTERM");
    expect(await server.exited).toEqual([0, null]);
  });

  it("gives the drive's issued tokens through a control line, so a run can look for them where they must not be", async () => {
    const server = serve("drive", "--control");
    await expect.poll(() => server.output().stdout, { timeout: 30_000 }).toMatch(/\n$/);
    const url = server.output().stdout.trim().slice("listening on ".length);
    const verifier = "v".repeat(43);
    const consent = new URL(`${url}/o/oauth2/v2/auth`);
    for (const [name, value] of Object.entries({
      client_id: GOOGLE_DRIVE_CONFIG.clientId,
      redirect_uri: "http://127.0.0.1:9",
      response_type: "code",
      code_challenge_method: "S256",
      code_challenge: createHash("sha256").update(verifier).digest("base64url"),
      scope: "https://www.googleapis.com/auth/drive.appdata",
      state: "s",
    }))
      consent.searchParams.set(name, value);
    const redirect = await fetch(consent, { redirect: "manual" });
    const code = new URL(redirect.headers.get("location")!).searchParams.get("code")!;
    const form = new URLSearchParams({
      grant_type: "authorization_code",
      code,
      code_verifier: verifier,
      redirect_uri: "http://127.0.0.1:9",
      client_id: GOOGLE_DRIVE_CONFIG.clientId,
      client_secret: GOOGLE_DRIVE_CONFIG.clientSecret,
    });
    const tokens = (await (await fetch(`${url}/token`, { method: "POST", body: form })).json()) as Record<string, string>;
    server.child.stdin.write("get issued\n");
    await expect.poll(() => server.output().stdout.split("\n").length).toBe(3);
    expect(JSON.parse(server.output().stdout.split("\n")[1]!)).toEqual([tokens.access_token, tokens.refresh_token]);
    server.child.kill("SIGTERM");
    expect(await server.exited).toEqual([0, null]);
  });
});
