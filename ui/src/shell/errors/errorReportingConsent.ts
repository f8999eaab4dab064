// The user's answer to "may we send error reports?", stored as an app setting and handed
// to the reporter once the write has succeeded.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { commands, unwrapCommandResult } from "../../ipc/client";
import { setEnabled } from "./errorReporting";

export const ERROR_REPORTING_SETTING = "error_reporting_opted_in";
export const ERROR_REPORTING_CONSENT_KEY = ["settings", ERROR_REPORTING_SETTING] as const;

/** True only when the setting reads exactly "true". */
export function useErrorReportingConsent() {
  return useQuery({
    queryKey: ERROR_REPORTING_CONSENT_KEY,
    queryFn: async () => unwrapCommandResult(await commands.getAppSetting(ERROR_REPORTING_SETTING)) === "true",
  });
}

/** Stores the answer; only a stored answer switches the reporter, so a failed write changes nothing. */
export function useSetErrorReportingConsent() {
  const queryClient = useQueryClient();
  return useMutation({
    mutationKey: ERROR_REPORTING_CONSENT_KEY,
    mutationFn: async (enabled: boolean) => {
      unwrapCommandResult(await commands.setAppSetting(ERROR_REPORTING_SETTING, enabled ? "true" : "false"));
    },
    onSuccess: (_, enabled) => {
      setEnabled(enabled);
      return queryClient.invalidateQueries({ queryKey: ERROR_REPORTING_CONSENT_KEY });
    },
  });
}
