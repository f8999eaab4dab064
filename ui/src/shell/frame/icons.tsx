// The sidebar's row icons.
import type { ReactNode } from "react";
import { LineIcon } from "../primitives/icons";

export type SidebarIconName = "grid" | "tray" | "document" | "tag" | "gear";

const GEAR_TEETH = [0, 45, 90, 135, 180, 225, 270, 315];

const SHAPES: Record<SidebarIconName, ReactNode> = {
  grid: (
    <>
      {[
        [3.5, 3.5],
        [13.5, 3.5],
        [3.5, 13.5],
        [13.5, 13.5],
      ].map(([x, y]) => (
        <rect key={`${x},${y}`} x={x} y={y} width="7" height="7" rx="1.5" />
      ))}
    </>
  ),
  tray: (
    <>
      <path d="M3 13l2.45-6.5A2 2 0 0 1 7.32 5h9.36a2 2 0 0 1 1.87 1.5L21 13v5a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />
      <path d="M3 13h4.2l1.3 2.5h7l1.3-2.5H21" />
    </>
  ),
  document: (
    <>
      <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z" />
      <path d="M14 3v5h5" />
      <path d="M9 13h6" />
      <path d="M9 17h6" />
    </>
  ),
  tag: (
    <>
      <path d="M11 3h6a2 2 0 0 1 2 2v6a2 2 0 0 1-.59 1.41l-7 7a2 2 0 0 1-2.82 0l-6-6a2 2 0 0 1 0-2.82l7-7A2 2 0 0 1 11 3z" />
      <circle cx="15.5" cy="8.5" r="1.25" fill="currentColor" stroke="none" />
    </>
  ),
  gear: (
    <>
      <circle cx="12" cy="12" r="6.5" />
      <circle cx="12" cy="12" r="2" />
      {GEAR_TEETH.map((angle) => (
        <rect
          key={angle}
          x="11.1"
          y="1.5"
          width="1.8"
          height="3.2"
          rx="0.6"
          fill="currentColor"
          stroke="none"
          transform={`rotate(${angle} 12 12)`}
        />
      ))}
    </>
  ),
};

export function SidebarIcon({ name }: { name: SidebarIconName }) {
  return <LineIcon>{SHAPES[name]}</LineIcon>;
}
