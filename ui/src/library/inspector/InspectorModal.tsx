// The image inspector: one dialog, mounted once above every view, in which a single image is
// looked at (zoom and pan), renamed, classified, linked to a persona, analysed and deleted.
import { useEffect } from "react";
import { useT } from "../../i18n";
import { useOverlayFocus } from "../../shell";
import { InspectorContent } from "./InspectorContent";
import { useInspector } from "./inspectorState";

export function InspectorModal() {
  const { state, closeInspector } = useInspector();
  const { focusInspector } = useOverlayFocus();
  const texts = useT().inspector;
  const open = state.open;

  useEffect(() => {
    if (!open) return;
    focusInspector();
    const onKeyDown = (event: KeyboardEvent) => {
      // A field that handles Escape itself (the name editor, an open select) marks it handled.
      if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
      closeInspector();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, [open, closeInspector, focusInspector]);

  if (!state.open) return null;
  return (
    <div
      className="inspector-scrim"
      style={{
        position: "fixed",
        inset: 0,
        background: "rgba(0, 0, 0, 0.45)",
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        paddingLeft: "var(--sidebar-width)",
        paddingRight: "var(--prompt-dock-reserved-width, 0px)",
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget) closeInspector();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={state.originalName || texts.label}
        className="inspector-modal inspector-modal-glass"
        onMouseDown={focusInspector}
        style={{
          position: "relative",
          width: "min(1080px, 92vw)",
          height: "min(760px, 88vh)",
          borderRadius: "var(--radius-md)",
          display: "flex",
          overflow: "hidden",
        }}
      >
        <InspectorContent
          key={state.sourceImageId}
          sourceImageId={state.sourceImageId}
          imagePath={state.imagePath}
          originalName={state.originalName}
          contextPersonaId={state.contextPersonaId}
          onClose={closeInspector}
        />
        <button
          type="button"
          aria-label={texts.close}
          className="icon-button"
          onClick={closeInspector}
          style={{ position: "absolute", top: 10, right: 10, width: 28, height: 28, borderRadius: "50%" }}
        >
          ✕
        </button>
      </div>
    </div>
  );
}
