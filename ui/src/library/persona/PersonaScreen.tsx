import { ImportControl } from "../importQueue";
import { PersonaDetailView } from "./PersonaDetailView";

/** The view "persona-detail". */
export function PersonaScreen({ personaId }: { personaId: string }) {
  return <PersonaDetailView personaId={personaId} importControl={<ImportControl personaId={personaId} />} />;
}
