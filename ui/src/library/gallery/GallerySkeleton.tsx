import { useT } from "../../i18n";
import { GRID_GAP } from "../justifiedLayout";
import "../library.css";

const SKELETON_WEIGHTS = [
  [1.45, 1, 1.25, 0.85],
  [1, 1.5, 1.1, 1.3],
  [1.3, 0.9, 1.4, 1],
];

export function GallerySkeleton({ rowHeight, chromeHeight }: { rowHeight: number; chromeHeight: number }) {
  const label = useT().vault.loadingImages;
  return (
    <div role="status" aria-label={label} aria-busy="true" className="gallery-skeleton">
      {SKELETON_WEIGHTS.map((weights, row) => (
        <div key={row} className="gallery-skeleton__row" style={{ height: rowHeight + chromeHeight, gap: GRID_GAP }}>
          {weights.map((weight, index) => (
            <div key={index} className="gallery-skeleton__block" style={{ flexGrow: weight }}>
              <span className="skeleton-block" style={{ height: rowHeight }} />
              {chromeHeight > 0 ? <span className="skeleton-block gallery-skeleton__caption" /> : null}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}
