import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { useT } from "../../i18n";
import { MAX_ZOOM, MIN_ZOOM, clampPan, clampZoom } from "./zoom";

export function ImageZoomViewer({ src, alt, resetKey }: { src: string; alt: string; resetKey: string }) {
  const frameRef = useRef<HTMLDivElement | null>(null);
  const texts = useT().inspector;
  const [zoom, setZoomState] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ pointerId: number; startX: number; startY: number; pan: { x: number; y: number } } | null>(null);

  const frameSize = () => {
    const rect = frameRef.current?.getBoundingClientRect();
    return { width: rect?.width ?? 0, height: rect?.height ?? 0 };
  };
  const setZoom = (next: number) => {
    const zoomed = clampZoom(next);
    setZoomState(zoomed);
    setPan((current) => clampPan(current, zoomed, frameSize()));
  };
  const reset = () => {
    setZoomState(1);
    setPan({ x: 0, y: 0 });
  };
  useEffect(reset, [resetKey]);

  // The wheel needs a non-passive listener to keep the page from scrolling.
  useEffect(() => {
    const frame = frameRef.current;
    if (!frame) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      setZoomState((current) => {
        const zoomed = clampZoom(current * (1 - event.deltaY * 0.0018));
        setPan((panNow) => clampPan(panNow, zoomed, frameSize()));
        return zoomed;
      });
    };
    frame.addEventListener("wheel", onWheel, { passive: false });
    return () => frame.removeEventListener("wheel", onWheel);
  }, []);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (zoom <= 1) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { pointerId: event.pointerId, startX: event.clientX, startY: event.clientY, pan };
    setDragging(true);
  };
  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const current = drag.current;
    if (!current || current.pointerId !== event.pointerId) return;
    setPan(
      clampPan({ x: current.pan.x + event.clientX - current.startX, y: current.pan.y + event.clientY - current.startY }, zoom, frameSize()),
    );
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };

  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8, flex: 1, minHeight: 0 }}>
      <div
        ref={frameRef}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
        onDoubleClick={reset}
        style={{
          flex: 1,
          minHeight: 0,
          overflow: "hidden",
          borderRadius: "var(--radius-sm)",
          background: "var(--color-bg-section)",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          cursor: zoom > 1 ? (dragging ? "grabbing" : "grab") : "default",
          touchAction: "none",
        }}
      >
        <img
          src={src}
          alt={alt}
          draggable={false}
          style={{
            maxWidth: "100%",
            maxHeight: "100%",
            objectFit: "contain",
            transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`,
            transition: dragging ? "none" : "transform 0.08s ease-out",
            userSelect: "none",
          }}
        />
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <button
          type="button"
          className="icon-button"
          aria-label={texts.zoomOut}
          disabled={zoom <= MIN_ZOOM}
          onClick={() => setZoom(zoom - 0.25)}
        >
          −
        </button>
        <input
          type="range"
          aria-label={texts.zoomLevel}
          min={MIN_ZOOM}
          max={MAX_ZOOM}
          step={0.1}
          value={zoom}
          onChange={(event) => setZoom(Number(event.target.value))}
          style={{ flex: 1 }}
        />
        <button
          type="button"
          className="icon-button"
          aria-label={texts.zoomIn}
          disabled={zoom >= MAX_ZOOM}
          onClick={() => setZoom(zoom + 0.25)}
        >
          +
        </button>
        <button type="button" className="icon-button" title={texts.resetZoom} onClick={reset} style={{ minWidth: 52 }}>
          {`${Math.round(zoom * 100)}%`}
        </button>
      </div>
    </div>
  );
}
