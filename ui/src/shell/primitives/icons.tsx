import type { CSSProperties, ReactNode } from "react";

export interface StrokedSvgProps {
  size: number;
  /** Side of the square drawing area. */
  units: 20 | 24;
  strokeWidth: number;
  style?: CSSProperties;
  children?: ReactNode;
}

/** A square drawing stroked in the current colour with round ends; decorative only. */
export function StrokedSvg({ size, units, strokeWidth, style, children }: StrokedSvgProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox={`0 0 ${units} ${units}`}
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      style={{ flexShrink: 0, ...style }}
    >
      {children}
    </svg>
  );
}

export interface LineIconProps {
  children?: ReactNode;
  size?: number;
  strokeWidth?: number;
}

/** The base of every line icon: a 24-unit drawing stroked in the current colour. */
export function LineIcon({ children, size = 16, strokeWidth = 1.5 }: LineIconProps) {
  return (
    <StrokedSvg size={size} units={24} strokeWidth={strokeWidth}>
      {children}
    </StrokedSvg>
  );
}

/** Wraps an icon that precedes a text. */
export function LeadingIcon({ children }: { children?: ReactNode }) {
  return <span className="leading-icon">{children}</span>;
}

interface SharedIconProps {
  size?: number;
}

/** The icons that several areas share: stroke 2, 14 px unless told. */
function SharedIcon({ size = 14, children }: SharedIconProps & { children: ReactNode }) {
  return (
    <LineIcon size={size} strokeWidth={2}>
      {children}
    </LineIcon>
  );
}

export function WarningIcon({ size }: SharedIconProps) {
  return (
    <SharedIcon size={size}>
      <path d="M10.3 3.9 2.4 17.6A2 2 0 0 0 4.1 20.6h15.8a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0Z" />
      <line x1="12" y1="9" x2="12" y2="13" />
      <circle cx="12" cy="16.6" r="0.6" fill="currentColor" />
    </SharedIcon>
  );
}

export function CheckIcon({ size }: SharedIconProps) {
  return (
    <SharedIcon size={size}>
      <polyline points="5,12.5 10,17.5 19,7" />
    </SharedIcon>
  );
}

export function LightBulbIcon({ size }: SharedIconProps) {
  return (
    <SharedIcon size={size}>
      <path d="M12 3a6 6 0 0 0-3.6 10.8c.6.5 1 1.2 1 2V16h5.2v-.2c0-.8.4-1.5 1-2A6 6 0 0 0 12 3Z" />
      <line x1="9.5" y1="18.5" x2="14.5" y2="18.5" />
      <line x1="10.5" y1="21" x2="13.5" y2="21" />
    </SharedIcon>
  );
}

export function BasketIcon({ size }: SharedIconProps) {
  return (
    <SharedIcon size={size}>
      <rect x="4" y="8" width="16" height="13" rx="2.5" />
      <path d="M8 8a4 4 0 0 1 8 0" />
    </SharedIcon>
  );
}

export function SearchIcon({ size }: SharedIconProps) {
  return (
    <SharedIcon size={size}>
      <circle cx="10.5" cy="10.5" r="6.5" />
      <line x1="15.1" y1="15.1" x2="20.5" y2="20.5" />
    </SharedIcon>
  );
}

export function CopyIcon({ size }: SharedIconProps) {
  return (
    <SharedIcon size={size}>
      <rect x="8.5" y="8.5" width="12" height="12" rx="2.5" />
      <path d="M15.5 8.5V6a2.5 2.5 0 0 0-2.5-2.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 15.5h2.5" />
    </SharedIcon>
  );
}

/** The check mark of selected options and success toasts (20-unit drawing). */
export function CheckMark({ size, strokeWidth = 2 }: { size: number; strokeWidth?: number }) {
  return (
    <StrokedSvg size={size} units={20} strokeWidth={strokeWidth}>
      <polyline points="4,10.5 8,14.5 16,6" />
    </StrokedSvg>
  );
}
