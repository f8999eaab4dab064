// The library's screens for the views "all-vault" and "persona-detail".
import { usePersonas } from "./queries";
import type { VaultFilter } from "../shell/navigation";

export function VaultScreen({ filter }: { filter: VaultFilter }) {
  return <section aria-label={filter === "inbox" ? "Inbox" : "All Vault"} />;
}

export function PersonaScreen({ personaId }: { personaId: string }) {
  const persona = usePersonas().find((candidate) => candidate.id === personaId);
  return (
    <section aria-label="Persona">
      {persona ? <h1>{persona.name}</h1> : null}
    </section>
  );
}
