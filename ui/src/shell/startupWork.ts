import { useEffect, useRef } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { refreshModelLists } from "../analysis/providers/modelCatalog";
import { commands, unlockSecureStorageAndTrack, unwrapCommandResult } from "../ipc/client";
import { listenThumbnailEvents } from "../ipc/events";
import { invalidateAllImageViews } from "../library/queries";
import { subscribeWithCleanup } from "./subscribeWithCleanup";
import { clearThumbnailFailures } from "./thumbnailFailures";

export /** The start-up work of the root, once per mount. */
function useStartupWork(): void {
  const queryClient = useQueryClient();
  // The development build mounts effects twice to check them; the one-shot work must still
  // run once, while the subscription is simply made again.
  const started = useRef(false);
  useEffect(() => {
    const dispose = subscribeWithCleanup(() =>
      listenThumbnailEvents((ids) => {
        clearThumbnailFailures(ids);
        void invalidateAllImageViews(queryClient);
      }),
    );
    if (!started.current) {
      started.current = true;
      commands
        .regenerateMissingThumbnails()
        .then(unwrapCommandResult)
        .catch((error: unknown) => console.error("regenerateMissingThumbnails failed", error));
      refreshModelLists();
      unlockSecureStorageAndTrack().catch((error: unknown) => console.error("unlockSecureStorage failed", error));
    }
    return dispose;
  }, [queryClient]);
}
