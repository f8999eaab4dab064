import { Gallery } from "../gallery/Gallery";
import { useAllSourceImages } from "../queries";

export function AllVaultGallery() {
  const images = useAllSourceImages().data;
  return <Gallery scope="all" personaId={null} unmappedOnly={false} images={images} />;
}
