// Stand-in for the justified grid until it lands: plain wrapped rows, no virtual window.
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { SourceImage } from "../ipc/bindings";
import type { CardViewMode } from "../shell/appearance";

export type GalleryEntry =
  | { kind: "pending"; pending: { id: string; path: string; personaId: string | null } }
  | { kind: "image"; image: SourceImage; tags: string[] | undefined };

export type GalleryDensity = "compact" | "normal" | "large";

export const GALLERY_DENSITIES: readonly { value: GalleryDensity; label: string; hint: string; rowHeight: number }[] = [
  { value: "compact", label: "Compact", hint: "3x3", rowHeight: 220 },
  { value: "normal", label: "Normal", hint: "2x2", rowHeight: 300 },
  { value: "large", label: "Large", hint: "1x1", rowHeight: 380 },
];

export function chromeHeightFor(mode: CardViewMode): number {
  return mode === "minimal" ? 0 : 32;
}

export function useGalleryDensity(): [GalleryDensity, (density: GalleryDensity) => void] {
  return useState<GalleryDensity>("normal");
}

export function DensityToggle({ density, onChange }: { density: GalleryDensity; onChange: (density: GalleryDensity) => void }) {
  return (
    <div role="group" aria-label="Density">
      {GALLERY_DENSITIES.map((entry) => (
        <button key={entry.value} type="button" aria-pressed={density === entry.value} disabled={density === entry.value} onClick={() => onChange(entry.value)}>
          {entry.label}
        </button>
      ))}
    </div>
  );
}

export function GallerySkeleton(_: { rowHeight: number; chromeHeight: number }) {
  return <div role="status" aria-label="Loading images" aria-busy="true" />;
}

export interface JustifiedRowGridProps<T> {
  entries: readonly T[];
  getKey: (entry: T) => string;
  getAspectRatio: (entry: T) => number;
  chromeHeight: number;
  targetRowHeight: number;
  renderEntry: (entry: T) => ReactNode;
  resetKey: string;
  hasMore: boolean;
  isLoadingMore: boolean;
  onLoadMore: () => void;
}

export function JustifiedRowGrid<T>({ entries, getKey, getAspectRatio, targetRowHeight, renderEntry, hasMore, isLoadingMore, onLoadMore }: JustifiedRowGridProps<T>) {
  const marker = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!hasMore || isLoadingMore || !marker.current) return;
    const observer = new IntersectionObserver((seen) => seen.some((entry) => entry.isIntersecting) && onLoadMore(), { rootMargin: "0px 0px 1200px 0px" });
    observer.observe(marker.current);
    return () => observer.disconnect();
  }, [hasMore, isLoadingMore, onLoadMore, entries.length]);
  return (
    <div>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 12 }}>
        {entries.map((entry) => (
          <div key={getKey(entry)} style={{ width: Math.round(getAspectRatio(entry) * targetRowHeight) }}>
            {renderEntry(entry)}
          </div>
        ))}
      </div>
      <div ref={marker} style={{ height: 1 }} />
      {isLoadingMore && <p>Loading more…</p>}
    </div>
  );
}
