// The check of a server address the user typed, and the English fragment errors use for it.
export type BaseUrlProblem = "protocol" | "invalid" | "credentials" | "query";

export type BaseUrlCheck = { ok: true; url: string; plaintextRemote: boolean } | { ok: false; problem: BaseUrlProblem };

function isLoopbackHost(hostname: string): boolean {
  const host = hostname.toLowerCase();
  return host === "localhost" || host.endsWith(".localhost") || /^127\.\d+\.\d+\.\d+$/.test(host) || host === "[::1]";
}

export function validateBaseUrl(text: string): BaseUrlCheck {
  const trimmed = text.trim();
  if (!/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(trimmed)) return { ok: false, problem: "protocol" };
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return { ok: false, problem: "invalid" };
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") return { ok: false, problem: "protocol" };
  if (!url.hostname) return { ok: false, problem: "invalid" };
  if (url.username || url.password) return { ok: false, problem: "credentials" };
  if (url.search || trimmed.includes("?")) return { ok: false, problem: "query" };
  return {
    ok: true,
    url: url.origin + url.pathname.replace(/\/+$/, ""),
    plaintextRemote: url.protocol === "http:" && !isLoopbackHost(url.hostname),
  };
}

export function describeBaseUrlProblem(problem: BaseUrlProblem): string {
  switch (problem) {
    case "protocol":
      return "must start with http:// or https://";
    case "credentials":
      return "must not contain a username or password — put the key in the API key field";
    case "query":
      return "must not contain a ?query";
    default:
      return "is not a valid URL";
  }
}

/**
 * An absolute http(s) address with one trailing "/" removed, or null. A bare "host:port" would
 * resolve against the page's own origin, which answers with the page itself, so it is refused.
 */
export function absoluteHttpBase(baseUrl: string): string | null {
  const trimmed = baseUrl.trim();
  if (!/^https?:\/\/[^/]/i.test(trimmed)) return null;
  try {
    new URL(trimmed);
  } catch {
    return null;
  }
  return trimmed.replace(/\/$/, "");
}
