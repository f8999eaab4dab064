import { useT } from "../../i18n";
import { GALLERY_DENSITIES, type GalleryDensity } from "../justifiedLayout";
import "../library.css";
import { GridGlyph } from "./GridGlyph";

export function DensityToggle({ density, setDensity }: { density: GalleryDensity; setDensity: (density: GalleryDensity) => void }) {
  const texts = useT().vault.density;
  return (
    <div className="density-toggle" role="group" aria-label={texts.label}>
      {GALLERY_DENSITIES.map((option) => {
        const name = `${texts[option.value]} (${option.hint})`;
        const current = option.value === density;
        return (
          <button
            key={option.value}
            type="button"
            className="icon-button density-toggle__button"
            title={name}
            aria-label={name}
            aria-pressed={current}
            disabled={current}
            onClick={() => setDensity(option.value)}
          >
            <GridGlyph cells={Number(option.hint[0])} />
          </button>
        );
      })}
    </div>
  );
}
