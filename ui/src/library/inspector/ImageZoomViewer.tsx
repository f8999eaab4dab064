// The image inspector: one dialog, mounted once above every view, in which a single image is
// looked at (zoom and pan), renamed, classified, linked to a persona, analysed and deleted.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from "react";
import { convertFileSrc } from "../../ipc/transport";
import {
  APP_SETTINGS,
  CustomSelect,
  DemoBadge,
  DemoTips,
  VirtualScrollbar,
  useAppSetting,
  useToastActions,
  type SelectOption,
} from "../../shell/primitives";
import { useT } from "../../i18n";
import { SUBJECT_TYPES } from "../categories";
import { ChunkPanel } from "./ChunkPanel";
import { DeleteImageDialog } from "./DeleteImageDialog";
import { useFilterState } from "../filterState";
import { formatStoredDate } from "../format";
import {
  SUBJECT_TYPE_LABELS,
  UNCLASSIFIED,
  useAttachPersonaToImage,
  useDetachPersonaFromImage,
  usePersonaMappingsForImage,
  usePersonas,
  useRenameSourceImage,
  useSetSubjectType,
  useSourceImage,
} from "../queries";
import { SubjectTypeIcon } from "../SubjectTypeIcon";

// ---- Overlay focus ---------------------------------------------------------------------------

export type ActiveOverlay = "inspector" | "dock";

export interface OverlayFocus {
  activeOverlay: ActiveOverlay;
  focusInspector: () => void;
  focusDock: () => void;
}

const OverlayFocusContext = createContext<OverlayFocus | null>(null);

export function OverlayFocusProvider({ children }: { children?: ReactNode }) {
  const [activeOverlay, setActiveOverlay] = useState<ActiveOverlay>("inspector");
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-active-overlay", activeOverlay);
  }, [activeOverlay]);
  const value = useMemo<OverlayFocus>(
    () => ({
      activeOverlay,
      focusInspector: () => setActiveOverlay("inspector"),
      focusDock: () => setActiveOverlay("dock"),
    }),
    [activeOverlay],
  );
  return <OverlayFocusContext.Provider value={value}>{children}</OverlayFocusContext.Provider>;
}

export function useOverlayFocus(): OverlayFocus {
  const value = useContext(OverlayFocusContext);
  if (value === null) throw new Error("useOverlayFocus() must be called within an OverlayFocusProvider");
  return value;
}

// ---- Inspector state -------------------------------------------------------------------------

export interface InspectorTarget {
  sourceImageId: string;
  imagePath: string;
  originalName: string | null;
  contextPersonaId?: string;
}

export type InspectorState = ({ open: true } & InspectorTarget) | { open: false };

export interface InspectorValue {
  state: InspectorState;
  openInspector: (target: InspectorTarget) => void;
  closeInspector: () => void;
}

const InspectorContext = createContext<InspectorValue | null>(null);

export function InspectorProvider({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<InspectorState>({ open: false });
  const openInspector = useCallback((target: InspectorTarget) => setState({ ...target, open: true }), []);
  const closeInspector = useCallback(() => setState({ open: false }), []);
  const value = useMemo(() => ({ state, openInspector, closeInspector }), [state, openInspector, closeInspector]);
  return <InspectorContext.Provider value={value}>{children}</InspectorContext.Provider>;
}

export function useInspector(): InspectorValue {
  const value = useContext(InspectorContext);
  if (value === null) throw new Error("useInspector() must be called within an InspectorProvider");
  return value;
}

// ---- The frame -------------------------------------------------------------------------------

export function InspectorModal() {
  const { state, closeInspector } = useInspector();
  const { focusInspector } = useOverlayFocus();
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
        aria-label={state.originalName || "Image inspector"}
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
          aria-label="Close"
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

// ---- Content ---------------------------------------------------------------------------------

const NO_PERSONA = "__none__";

const sectionHeading = {
  fontSize: "var(--font-size-caption)",
  color: "var(--color-text-secondary)",
  textTransform: "uppercase",
  letterSpacing: "0.04em",
  marginBottom: "var(--space-2)",
} as const;

function Saving() {
  return <span className="spinner" role="status" aria-label="Saving" style={{ width: 14, height: 14 }} />;
}

export interface InspectorContentProps extends Omit<InspectorTarget, "contextPersonaId"> {
  contextPersonaId?: string;
  onClose: () => void;
}

export function InspectorContent({ sourceImageId, imagePath, originalName, contextPersonaId, onClose }: InspectorContentProps) {
  const rightRef = useRef<HTMLDivElement | null>(null);
  const image = useSourceImage(sourceImageId).data ?? null;
  const [deleteOpen, setDeleteOpen] = useState(false);
  const { toggleTag } = useFilterState();
  const provider = useAppSetting(APP_SETTINGS.visionProvider).data;

  return (
    <>
      <div style={{ width: "45%", display: "flex", flexDirection: "column", padding: "var(--space-4)", gap: "var(--space-2)", minWidth: 0 }}>
        <ImageZoomViewer src={convertFileSrc(imagePath)} alt="reference" resetKey={sourceImageId} />
        {image && <div style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>{formatStoredDate(image.createdAt)}</div>}
        {image?.isDemo && <DemoBadge placement="inline" />}
        <NameEditor sourceImageId={sourceImageId} originalName={originalName} />
      </div>
      <div style={{ position: "relative", flex: 1, minWidth: 0 }}>
        <div
          ref={rightRef}
          style={{ height: "100%", overflowY: "auto", padding: "var(--space-4)", paddingTop: 48, display: "flex", flexDirection: "column", gap: "var(--space-4)" }}
        >
          <SubjectTypeSection sourceImageId={sourceImageId} subjectType={image?.subjectType ?? null} />
          <PersonaLinkSection sourceImageId={sourceImageId} />
          <section>
            <h3 style={sectionHeading}>Decompose</h3>
            <ChunkPanel
              key={sourceImageId}
              sourceImageId={sourceImageId}
              imagePath={imagePath}
              provider={provider || "gemini"}
              onTagClick={toggleTag}
            />
          </section>
          <DemoTips metadata={image?.metadata} />
          <hr style={{ border: 0, borderTop: "1px solid var(--color-border-default)", width: "100%" }} />
          <div>
            <button
              type="button"
              className="icon-button"
              title="Delete image"
              aria-label="Delete image"
              style={{ color: "var(--color-danger)", padding: "6px 10px" }}
              onClick={() => setDeleteOpen(true)}
            >
              <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" aria-hidden="true">
                <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
              </svg>
            </button>
          </div>
        </div>
        <VirtualScrollbar targetRef={rightRef} />
      </div>
      {deleteOpen && (
        <DeleteImageDialog
          sourceImageId={sourceImageId}
          isDemo={image?.isDemo ?? false}
          contextPersonaId={contextPersonaId}
          onCancel={() => setDeleteOpen(false)}
          onDone={onClose}
        />
      )}
    </>
  );
}

function NameEditor({ sourceImageId, originalName }: { sourceImageId: string; originalName: string | null }) {
  const [savedName, setSavedName] = useState(originalName ?? "");
  const [draft, setDraft] = useState(originalName ?? "");
  const [editing, setEditing] = useState(false);
  const rename = useRenameSourceImage();
  // Escape ends the edit without saving; the blur that follows must not save either.
  const cancelled = useRef(false);

  const finish = () => {
    setEditing(false);
    if (cancelled.current) {
      cancelled.current = false;
      setDraft(savedName);
      return;
    }
    const trimmed = draft.trim();
    if (trimmed === "" || trimmed === savedName) {
      setDraft(savedName);
      return;
    }
    setDraft(trimmed);
    rename.mutate({ id: sourceImageId, newName: trimmed }, { onSuccess: () => setSavedName(trimmed) });
  };

  return (
    <div>
      {editing ? (
        <input
          className="text-input"
          aria-label="Image name"
          autoFocus
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={finish}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) {
              event.preventDefault();
              event.currentTarget.blur();
            } else if (event.key === "Escape" && !event.nativeEvent.isComposing) {
              // Handled here: the inspector stays open.
              event.preventDefault();
              cancelled.current = true;
              event.currentTarget.blur();
            }
          }}
          style={{ width: "100%" }}
        />
      ) : (
        <button
          type="button"
          title="Click to rename"
          onClick={() => setEditing(true)}
          style={{ fontWeight: 600, textAlign: "left", maxWidth: "100%", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
        >
          {savedName || "Untitled"}
        </button>
      )}
      {rename.error && (
        <p role="alert" style={{ color: "var(--color-danger)", fontSize: "var(--font-size-caption)", marginTop: 4 }}>
          {rename.error.message}
        </p>
      )}
    </div>
  );
}

function SubjectTypeSection({ sourceImageId, subjectType }: { sourceImageId: string; subjectType: string | null }) {
  const setSubjectType = useSetSubjectType();
  const { showToast } = useToastActions();
  const toasts = useT().imageToasts;
  const options: SelectOption[] = [UNCLASSIFIED, ...SUBJECT_TYPES].map((type) => ({
    value: type,
    label: (
      <span style={{ display: "inline-flex", alignItems: "center", gap: 6 }}>
        <SubjectTypeIcon type={type} />
        {SUBJECT_TYPE_LABELS[type]}
      </span>
    ),
  }));
  return (
    <section>
      <h3 style={sectionHeading}>Subject type</h3>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <CustomSelect
          aria-label="Subject type"
          value={subjectType ?? UNCLASSIFIED}
          options={options}
          disabled={setSubjectType.isPending}
          onChange={(value) =>
            setSubjectType.mutate(
              { id: sourceImageId, subjectType: value === UNCLASSIFIED ? null : value },
              {
                onSuccess: () => showToast(toasts.categoryUpdated, "success"),
                onError: (error) => {
                  console.error("Failed to update subject type:", error);
                  showToast(toasts.categoryUpdateFailed, "error");
                },
              },
            )
          }
        />
        {setSubjectType.isPending && <Saving />}
      </div>
    </section>
  );
}

function PersonaLinkSection({ sourceImageId }: { sourceImageId: string }) {
  const personas = usePersonas();
  const mappings = usePersonaMappingsForImage(sourceImageId, true).data;
  const attach = useAttachPersonaToImage();
  const detach = useDetachPersonaFromImage();
  const [saving, setSaving] = useState(false);
  const { showToast } = useToastActions();
  const toasts = useT().imageToasts;

  const mappedIds = new Set((mappings ?? []).map((mapping) => mapping.personaId));
  const mappedInOrder = personas.filter((persona) => mappedIds.has(persona.id));
  const value = mappedInOrder[0]?.id ?? NO_PERSONA;

  const choose = async (chosen: string) => {
    setSaving(true);
    try {
      // Attach first: a failure then leaves the image with its old links rather than none.
      if (chosen !== NO_PERSONA) await attach.mutateAsync({ personaId: chosen, sourceImageId });
      for (const persona of mappedInOrder) {
        if (persona.id !== chosen) await detach.mutateAsync({ personaId: persona.id, sourceImageId });
      }
      showToast(toasts.personaUpdated, "success");
    } catch (error) {
      console.error("Failed to update persona link:", error);
      showToast(toasts.personaUpdateFailed, "error");
    } finally {
      setSaving(false);
    }
  };

  return (
    <section>
      <h3 style={sectionHeading}>Persona</h3>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <CustomSelect
            aria-label="Persona"
            fullWidth
            value={value}
            disabled={saving}
            options={[
              { value: NO_PERSONA, label: "No persona (Inbox)" },
              ...personas.map((persona) => ({ value: persona.id, label: persona.name })),
            ]}
            onChange={(chosen) => void choose(chosen)}
          />
        </div>
        {saving && <Saving />}
      </div>
    </section>
  );
}

// ---- Zoom viewer -----------------------------------------------------------------------------

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 4;

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

/** The pan allowed at a zoom: at most half the frame's growth either way; none at zoom 1. */
export function clampPan(pan: { x: number; y: number }, zoom: number, frame: { width: number; height: number }) {
  const limitX = (frame.width * (zoom - 1)) / 2;
  const limitY = (frame.height * (zoom - 1)) / 2;
  const clamp = (value: number, limit: number) => (limit <= 0 ? 0 : Math.min(limit, Math.max(-limit, value)));
  return { x: clamp(pan.x, limitX), y: clamp(pan.y, limitY) };
}

export function ImageZoomViewer({ src, alt, resetKey }: { src: string; alt: string; resetKey: string }) {
  const frameRef = useRef<HTMLDivElement | null>(null);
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
    setPan(clampPan({ x: current.pan.x + event.clientX - current.startX, y: current.pan.y + event.clientY - current.startY }, zoom, frameSize()));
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
        <button type="button" className="icon-button" aria-label="Zoom out" disabled={zoom <= MIN_ZOOM} onClick={() => setZoom(zoom - 0.25)}>
          −
        </button>
        <input
          type="range"
          aria-label="Zoom level"
          min={MIN_ZOOM}
          max={MAX_ZOOM}
          step={0.1}
          value={zoom}
          onChange={(event) => setZoom(Number(event.target.value))}
          style={{ flex: 1 }}
        />
        <button type="button" className="icon-button" aria-label="Zoom in" disabled={zoom >= MAX_ZOOM} onClick={() => setZoom(zoom + 0.25)}>
          +
        </button>
        <button type="button" className="icon-button" title="Reset zoom" onClick={reset} style={{ minWidth: 52 }}>
          {`${Math.round(zoom * 100)}%`}
        </button>
      </div>
    </div>
  );
}
