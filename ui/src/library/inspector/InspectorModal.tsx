// The image inspector: one dialog, mounted once above every view, in which a single image is
// looked at (zoom and pan), renamed, classified, linked to a persona, analysed and deleted.
import { useEffect, useRef } from "react";
import { useT } from "../../i18n";
import { useDialogFocus, useOverlayFocus } from "../../shell";
import { InspectorContent } from "./InspectorContent";
import { useInspector, type InspectorTarget } from "./inspectorState";

export function InspectorModal() {
  const { state, closeInspector } = useInspector();
  if (!state.open) return null;
  return <InspectorDialog target={state} onClose={closeInspector} />;
}

/**
 * The open inspector. It takes the focus as it opens (a keyboard or screen-reader user is taken
 * into it), keeps Tab inside while it is the topmost layer, and gives the focus back to what
 * opened it (the card, or the card of its image drawn again) when it closes.
 */
function InspectorDialog({ target, onClose }: { target: InspectorTarget; onClose: () => void }) {
  const { focusInspector } = useOverlayFocus();
  const texts = useT().inspector;
  const panelRef = useRef<HTMLDivElement | null>(null);
  // A tag chosen as a filter in the inspector draws the grid again behind it: the card that
  // opened it is then a new one, found by its image.
  const { onKeyDown } = useDialogFocus(panelRef, () =>
    document.querySelector<HTMLElement>(`.source-card[data-image-id="${CSS.escape(target.sourceImageId)}"] .source-card__open`),
  );

  useEffect(() => {
    focusInspector();
    const onDocumentKeyDown = (event: KeyboardEvent) => {
      // A field that handles Escape itself (the name editor, an open select) marks it handled.
      if (event.key !== "Escape" || event.defaultPrevented || event.isComposing) return;
      onClose();
    };
    document.addEventListener("keydown", onDocumentKeyDown);
    return () => document.removeEventListener("keydown", onDocumentKeyDown);
  }, [onClose, focusInspector]);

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
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panelRef}
        role="dialog"
        aria-modal="true"
        aria-label={target.originalName || texts.label}
        tabIndex={-1}
        className="inspector-modal inspector-modal-glass"
        onMouseDown={focusInspector}
        onKeyDown={onKeyDown}
        style={{
          position: "relative",
          width: "min(1080px, 92vw)",
          height: "min(760px, 88vh)",
          borderRadius: "var(--radius-md)",
          display: "flex",
          overflow: "hidden",
          outline: "none",
        }}
      >
        <InspectorContent
          key={target.sourceImageId}
          sourceImageId={target.sourceImageId}
          imagePath={target.imagePath}
          originalName={target.originalName}
          contextPersonaId={target.contextPersonaId}
          onClose={onClose}
        />
        <button
          type="button"
          aria-label={texts.close}
          className="icon-button"
          onClick={onClose}
          style={{ position: "absolute", top: 10, right: 10, width: 28, height: 28, borderRadius: "50%" }}
        >
          ✕
        </button>
      </div>
    </div>
  );
}
