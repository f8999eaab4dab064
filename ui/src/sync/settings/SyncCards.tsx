// The Sync page's cards, one per offered drive: a script of its own, loaded by the page.
import { SYNC_PROVIDERS } from "../syncProviders";
import { SyncProviderCard } from "./SyncProviderCard";
import "./sync.css";

export default function SyncCards() {
  return (
    <>
      {SYNC_PROVIDERS.map((provider) => (
        <SyncProviderCard key={provider.id} provider={provider.id} label={provider.label} />
      ))}
    </>
  );
}
