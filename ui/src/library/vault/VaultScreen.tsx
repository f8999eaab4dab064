import type { VaultFilter } from "../../shell/primitives";
import { ImportControl } from "../importQueue";
import { AllVaultGallery } from "./AllVaultGallery";
import { InboxGallery } from "./InboxGallery";

/** The view "all-vault": All Vault or the Inbox. */
export function VaultScreen({ filter }: { filter: VaultFilter }) {
  const inbox = filter === "inbox";
  return (
    <section aria-label={inbox ? "Inbox" : "All Vault"}>
      <header style={{ display: "flex", justifyContent: "space-between", alignItems: "flex-start", marginBottom: "var(--space-3)" }}>
        <div>
          <h1>{inbox ? "Inbox" : "Vault"}</h1>
          <p style={{ color: "var(--color-text-secondary)", fontSize: "var(--font-size-caption)" }}>
            {inbox
              ? "Images not yet attached to any persona."
              : "Every reference image across all personas, independent of any single persona."}
          </p>
        </div>
        <ImportControl />
      </header>
      {/* Each scope reads only its own full list (for the category counts). */}
      {inbox ? <InboxGallery /> : <AllVaultGallery />}
    </section>
  );
}
