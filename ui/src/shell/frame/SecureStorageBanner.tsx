import { useEffect, useState, useSyncExternalStore } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { useT } from "../../i18n";
import { retrySecureStorageUnlockAndTrack } from "../../ipc/client";
import { SecureStorageUnlockStore } from "../../ipc/secureStorage";

function useSecureStorageStatus() {
  return useSyncExternalStore(SecureStorageUnlockStore.subscribe, SecureStorageUnlockStore.getSnapshot).status;
}

/**
 * Where a screen needs a secret: says, while the desktop has no keyring at all, that nothing can
 * be stored and what to install. Nothing otherwise.
 */
export function SecureStorageMissingNotice() {
  const t = useT().secureStorage;
  if (useSecureStorageStatus() !== "unavailable") return null;
  return (
    <p className="secure-storage-missing" role="alert">
      {t.missing}
    </p>
  );
}

/** Whether the desktop has no keyring, following the unlock state. */
export function useSecureStorageMissing(): boolean {
  return useSecureStorageStatus() === "unavailable";
}

/** Tells the user that keychain access was canceled and lets them ask the system again. */
export function SecureStorageBanner() {
  const t = useT().secureStorage;
  const queryClient = useQueryClient();
  const status = useSecureStorageStatus();
  const [retrying, setRetrying] = useState(false);
  // The key, so the note follows a change of language.
  const [note, setNote] = useState<"stillCanceled" | "unavailable" | null>(null);
  const [dismissed, setDismissed] = useState(false);

  // A new cancel brings a hidden banner back.
  useEffect(() => {
    if (status === "canceled") setDismissed(false);
  }, [status]);

  const retry = async () => {
    setRetrying(true);
    setNote(null);
    try {
      const answer = await retrySecureStorageUnlockAndTrack();
      if (answer === "unlocked") void queryClient.invalidateQueries();
      else if (answer === "canceled") setNote("stillCanceled");
      else setNote("unavailable");
    } catch {
      setNote("unavailable");
    } finally {
      setRetrying(false);
    }
  };

  if (status !== "canceled" || dismissed) return null;
  return (
    <div className="secure-storage-banner" role="status">
      <span className="secure-storage-banner-text">
        {t.canceled}
        {note !== null && <span className="secure-storage-banner-note">{t[note]}</span>}
      </span>
      <button type="button" className="accent-glass-button secure-storage-banner-retry" disabled={retrying} onClick={() => void retry()}>
        {retrying ? t.retrying : t.retry}
      </button>
      <button type="button" className="icon-button secure-storage-banner-dismiss" onClick={() => setDismissed(true)}>
        {t.dismiss}
      </button>
    </div>
  );
}
