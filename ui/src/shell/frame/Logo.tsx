// The product mark and wordmark of the sidebar's brand.
import type { CSSProperties } from "react";

const FRAME = { left: 4, right: 28, top: 7, bottom: 26, corner: 4 };
const FRAME_PATH =
  `M${FRAME.left} ${FRAME.top}V${FRAME.bottom - FRAME.corner}` +
  `Q${FRAME.left} ${FRAME.bottom} ${FRAME.left + FRAME.corner} ${FRAME.bottom}` +
  `H${FRAME.right - FRAME.corner}` +
  `Q${FRAME.right} ${FRAME.bottom} ${FRAME.right} ${FRAME.bottom - FRAME.corner}` +
  `V${FRAME.top}`;

const CHIP = { x: 7.8, width: 16.4, height: 3.2, radius: 1.6, dotRadius: 2.1, dotX: 22.6 };
const CHIPS = [
  { category: "subject", barY: 8.6, dotY: 10.2 },
  { category: "material", barY: 14.2, dotY: 15.8 },
  { category: "camera", barY: 19.8, dotY: 21.4 },
] as const;

function Mark() {
  return (
    <svg viewBox="0 0 32 32" fill="none" aria-hidden="true">
      <path className="logo__frame" d={FRAME_PATH} />
      {CHIPS.map((chip, index) => (
        <g key={chip.category} className={`tag tag--${index + 1}`} data-category={chip.category}>
          <rect x={CHIP.x} y={chip.barY} width={CHIP.width} height={CHIP.height} rx={CHIP.radius} />
          <circle cx={CHIP.dotX} cy={chip.dotY} r={CHIP.dotRadius} />
        </g>
      ))}
    </svg>
  );
}

export function Wordmark({ fontSize }: { fontSize?: CSSProperties["fontSize"] }) {
  return (
    <span className="wordmark" style={fontSize === undefined ? undefined : { fontSize }}>
      qu<span className="wordmark-accent">illn</span>ook
    </span>
  );
}

export function Logo({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="logo" aria-label="quillnook" onClick={onClick}>
      <span className="logo__mark">
        <Mark />
        <span className="logo__halo" />
      </span>
      <Wordmark />
    </button>
  );
}
