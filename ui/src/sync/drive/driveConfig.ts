// Everything the Google Drive client needs to know about the service, fixed when the program is
// built: the OAuth client of this desktop application (given to the page's build, never made up
// here) and the service's addresses. Tests build their own from a stand-in's URL.
import {
  GOOGLE_AUTHORIZE_ENDPOINT,
  GOOGLE_DRIVE_API_BASE,
  GOOGLE_DRIVE_APPDATA_SCOPE,
  GOOGLE_DRIVE_UPLOAD_BASE,
  GOOGLE_TOKEN_ENDPOINT,
} from "../../endpoints";

export interface GoogleDriveConfig {
  clientId: string;
  /** A desktop client's secret is not secret (it ships in every copy); the service requires it. */
  clientSecret: string;
  authorizeEndpoint: string;
  tokenEndpoint: string;
  apiBase: string;
  uploadBase: string;
  scope: string;
}

/**
 * The OAuth client the page was built with, from the build-time variables
 * VITE_QN_GOOGLE_CLIENT_ID and VITE_QN_GOOGLE_CLIENT_SECRET (see the README); null when either
 * is missing or blank.
 */
export function driveClientFromBuild(id: unknown, secret: unknown): { clientId: string; clientSecret: string } | null {
  const clientId = typeof id === "string" ? id.trim() : "";
  const clientSecret = typeof secret === "string" ? secret.trim() : "";
  return clientId !== "" && clientSecret !== "" ? { clientId, clientSecret } : null;
}

const BUILT_CLIENT = driveClientFromBuild(import.meta.env?.VITE_QN_GOOGLE_CLIENT_ID, import.meta.env?.VITE_QN_GOOGLE_CLIENT_SECRET);

/** Whether this build can sign in to Google Drive at all. */
export const HAS_GOOGLE_DRIVE_CLIENT = BUILT_CLIENT !== null;

export const GOOGLE_DRIVE_CONFIG: Readonly<GoogleDriveConfig> = Object.freeze({
  clientId: BUILT_CLIENT?.clientId ?? "",
  clientSecret: BUILT_CLIENT?.clientSecret ?? "",
  authorizeEndpoint: GOOGLE_AUTHORIZE_ENDPOINT,
  tokenEndpoint: GOOGLE_TOKEN_ENDPOINT,
  apiBase: GOOGLE_DRIVE_API_BASE,
  uploadBase: GOOGLE_DRIVE_UPLOAD_BASE,
  scope: GOOGLE_DRIVE_APPDATA_SCOPE,
});

/** The configuration with every address under one base URL, as the stand-in drive serves them. */
export function googleDriveConfigAt(
  base: string,
  client: Pick<GoogleDriveConfig, "clientId" | "clientSecret"> = GOOGLE_DRIVE_CONFIG,
): GoogleDriveConfig {
  return {
    clientId: client.clientId,
    clientSecret: client.clientSecret,
    authorizeEndpoint: `${base}/o/oauth2/v2/auth`,
    tokenEndpoint: `${base}/token`,
    apiBase: `${base}/drive/v3`,
    uploadBase: `${base}/upload/drive/v3`,
    scope: GOOGLE_DRIVE_APPDATA_SCOPE,
  };
}
