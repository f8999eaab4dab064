import type { VaultFilter } from "../../shell";
import { useT } from "../../i18n";
import { ImportControl } from "../importQueue";
import { AllVaultGallery } from "./AllVaultGallery";
import { InboxGallery } from "./InboxGallery";

/** The view "all-vault": All Vault or the Inbox. */
export function VaultScreen({ filter }: { filter: VaultFilter }) {
  const inbox = filter === "inbox";
  const t = useT();
  const texts = t.vault;
  return (
    <section aria-label={inbox ? t.frame.nav.inbox : t.frame.nav.allVault}>
      <header className="gallery-header">
        <div className="gallery-header__title">
          <h1>{inbox ? texts.inboxTitle : texts.allVaultTitle}</h1>
          <p style={{ color: "var(--color-text-secondary)", fontSize: "var(--font-size-caption)" }}>
            {inbox ? texts.inboxSubtitle : texts.allVaultSubtitle}
          </p>
        </div>
        <ImportControl />
      </header>
      {/* Each scope reads only its own full list (for the category counts). */}
      {inbox ? <InboxGallery /> : <AllVaultGallery />}
    </section>
  );
}
