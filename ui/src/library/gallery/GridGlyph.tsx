import type { ReactNode } from "react";

/** An n-by-n grid of small squares. */
export function GridGlyph({ cells }: { cells: number }) {
  const size = 14;
  const gap = 1.5;
  const cell = (size - gap * (cells - 1)) / cells;
  const squares: ReactNode[] = [];
  for (let row = 0; row < cells; row += 1) {
    for (let column = 0; column < cells; column += 1) {
      squares.push(
        <rect
          key={`${row}-${column}`}
          x={column * (cell + gap)}
          y={row * (cell + gap)}
          width={cell}
          height={cell}
          rx={cells === 1 ? 2 : 1}
        />,
      );
    }
  }
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} fill="currentColor" aria-hidden="true">
      {squares}
    </svg>
  );
}
