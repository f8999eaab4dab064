import { useQuery } from "@tanstack/react-query";
import { commands, unwrapCommandResult } from "../../ipc/client";

/** The token usage of the image's last analysis, for the panel's footer. */
export function useLatestUsage(sourceImageId: string, enabled: boolean) {
  return useQuery({
    queryKey: ["token-usage", "latest-for-image", sourceImageId],
    queryFn: async () => unwrapCommandResult(await commands.getLatestTokenUsageForImage(sourceImageId)),
    staleTime: 5 * 60 * 1000,
    enabled,
  });
}
