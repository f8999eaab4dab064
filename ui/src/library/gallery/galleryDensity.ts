import { useCallback, useState } from "react";
import { normalizeGalleryDensity, type GalleryDensity } from "../justifiedLayout";

export const GALLERY_DENSITY_STORAGE_KEY = "gallery-density";

function readStoredDensity(): GalleryDensity {
  try {
    return normalizeGalleryDensity(window.localStorage.getItem(GALLERY_DENSITY_STORAGE_KEY));
  } catch {
    return normalizeGalleryDensity(null);
  }
}

/** The density of the galleries, kept in local storage; a storage failure keeps the default. */
export function useGalleryDensity(): { density: GalleryDensity; setDensity: (density: GalleryDensity) => void } {
  const [density, setState] = useState(readStoredDensity);
  const setDensity = useCallback((next: GalleryDensity) => {
    setState(next);
    try {
      window.localStorage.setItem(GALLERY_DENSITY_STORAGE_KEY, next);
    } catch {
      // The choice still holds for this screen.
    }
  }, []);
  return { density, setDensity };
}
