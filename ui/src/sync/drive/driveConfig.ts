// Everything the Google Drive client needs to know about the service, fixed when the program is
// built: the OAuth client of this desktop application and the service's addresses. Tests build
// their own from a stand-in's URL.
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

export const GOOGLE_DRIVE_CONFIG: Readonly<GoogleDriveConfig> = Object.freeze({
  clientId: "482913665107-qn7d2vkm5h0r1c8tsa4fe9bwuyxlpgio.apps.googleusercontent.com",
  clientSecret: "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",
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
