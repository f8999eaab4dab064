// The sign-in's token endpoint: a code or a refresh token exchanged for an access token, with
// any secret the endpoint echoes back kept out of the error it becomes.
import { readJson, UnexpectedAnswerError } from "./driveRequests";
import { TokenEndpointError } from "./errors";

export interface DriveTokens {
  accessToken: string;
  refreshToken?: string;
  expiresIn: number;
}

const SECRET_FIELDS = new Set(["client_secret", "code", "code_verifier", "refresh_token"]);

/** Posts the form `fields` to the token endpoint and reads the tokens it answers. */
export async function requestTokens(
  fetch: (url: string, init: RequestInit) => Promise<Response>,
  endpoint: string,
  fields: [string, string][],
): Promise<DriveTokens> {
  const response = await fetch(endpoint, {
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
