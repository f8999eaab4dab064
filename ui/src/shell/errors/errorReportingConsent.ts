// The user's answer to "may we send error reports?", stored as an app setting and handed
// to the reporter once the write has succeeded.
import { APP_SETTINGS, useAppSetting, useSetAppSetting } from "../settings/appSettings";
import { setEnabled } from "./errorReporting";

export const ERROR_REPORTING_SETTING = APP_SETTINGS.errorReportingOptedIn;

/** True only when the setting reads exactly "true". */
export const consentFromSetting = (stored: string | null) => stored === "true";

export function useErrorReportingConsent() {
  return useAppSetting(ERROR_REPORTING_SETTING, { select: consentFromSetting });
}

/** Stores the answer; only a stored answer switches the reporter, so a failed write changes nothing. */
export function useSetErrorReportingConsent() {
  return useSetAppSetting<boolean>(ERROR_REPORTING_SETTING, { onStored: setEnabled });
}
