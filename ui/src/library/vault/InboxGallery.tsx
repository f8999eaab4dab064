import { Gallery } from "../gallery/Gallery";
import { useUnmappedSourceImages } from "../queries";

export function InboxGallery() {
  const images = useUnmappedSourceImages().data;
  return <Gallery scope="inbox" personaId={null} unmappedOnly images={images} />;
}
