import { Gallery } from "../gallery/Gallery";
import { usePersonaSourceImages } from "../queries";

export function PersonaImageGrid({ personaId }: { personaId: string }) {
  const images = usePersonaSourceImages(personaId).data;
  return <Gallery scope={personaId} personaId={personaId} unmappedOnly={false} images={images} />;
}
