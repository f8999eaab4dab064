/** The cloud drives sync offers. */
export const SYNC_PROVIDERS: readonly { id: string; label: string }[] = [{ id: "google_drive", label: "Google Drive" }];
