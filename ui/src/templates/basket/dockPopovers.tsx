// The dock's two popovers: Quick Save of the basket as a template, and Load of a recent template.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { interpolate, useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { failureMessage, useAppNavigation, useDialogFocus, useShake, useToastActions } from "../../shell";
import { filterAndSortTemplates } from "../logic/folderTree";
import { defaultTemplateTitle, extractVariableNames, templateTagsFromBasket, type LoadMode } from "../logic/promptTemplateLogic";
import { useCreatePromptTemplate, usePromptTemplates, useTemplateTree } from "../queries";
import { FolderPickerField } from "../studio/FolderTreePicker";
import { PersonaSelect } from "../studio/PersonaSelect";
import { TemplateCard } from "../studio/TemplateCard";
import "../studio/studio.css";
import { useBasketItems } from "./promptBasketContext";

const GAP = 6;
const EDGE = 8;
const MIN_HEIGHT = 160;
const RECENT_COUNT = 6;

interface QuickPopoverProps {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  onClose: () => void;
  align?: "start" | "end";
  width?: number;
  label: string;
  children: ReactNode;
}

/** A small dialog hung under its anchor button, kept inside the window. */
export function QuickPopover({ anchor, open, onClose, align = "start", width = 280, label, children }: QuickPopoverProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number } | null>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const rect = anchor.current?.getBoundingClientRect();
      if (!rect) return;
      const wanted = align === "end" ? rect.right - width : rect.left;
      const left = Math.max(EDGE, Math.min(wanted, window.innerWidth - width - EDGE));
      const top = rect.bottom + GAP;
      // The room below the anchor less the gap above the popover and the window's edge margin.
      setPlace({ left, top, maxHeight: Math.max(MIN_HEIGHT, window.innerHeight - rect.bottom - GAP - EDGE) });
    };
    measure();
    window.addEventListener("resize", measure);
    return () => window.removeEventListener("resize", measure);
  }, [open, anchor, align, width]);

  useEffect(() => {
    if (!open) return;
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (ref.current?.contains(target) || anchor.current?.contains(target) || false);
    const press = (event: PointerEvent) => {
      if (!inside(event.target)) onClose();
    };
    // An Escape already taken (an open menu or folder picker in the popover closing) is not for it.
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented && !event.isComposing) onClose();
    };
    const scroll = (event: Event) => {
      if (!(event.target instanceof Node && ref.current?.contains(event.target))) onClose();
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key);
    window.addEventListener("scroll", scroll, true);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key);
      window.removeEventListener("scroll", scroll, true);
    };
  }, [open, onClose, anchor]);

  if (!open || !place) return null;
  return createPortal(
    <PopoverPanel panelRef={ref} label={label} style={{ ...place, width }}>
      {children}
    </PopoverPanel>,
    document.body,
  );
}

/**
 * The open popover. It lies at the end of the page, far from its anchor in Tab order: it takes
 * the focus as a dialog does, keeps Tab inside, and gives the focus back to the anchor on closing.
 */
function PopoverPanel({
  panelRef,
  label,
  style,
  children,
}: {
  panelRef: RefObject<HTMLDivElement | null>;
  label: string;
  style: CSSProperties;
  children: ReactNode;
}) {
  const { onKeyDown } = useDialogFocus(panelRef);
  return (
    <div ref={panelRef} role="dialog" aria-label={label} tabIndex={-1} className="quick-popover" style={style} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}

// The popovers' contents mount only while open: a closed popover reads no list, so a start-up
// or a template write does not fetch the whole template and folder lists for a dock at rest.

export function QuickSavePopover({
  anchor,
  open,
  onClose,
  translations,
}: {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  onClose: () => void;
  translations: ReadonlyMap<string, string>;
}) {
  const texts = useT();
  return (
    <QuickPopover anchor={anchor} open={open} onClose={onClose} width={300} label={texts.basket.saveAsTemplate}>
      <QuickSaveForm onClose={onClose} translations={translations} />
    </QuickPopover>
  );
}

function QuickSaveForm({ onClose, translations }: { onClose: () => void; translations: ReadonlyMap<string, string> }) {
  const texts = useT();
  const t = texts.promptTemplates;
  const { items } = useBasketItems();
  const { showToast } = useToastActions();
  const create = useCreatePromptTemplate();
  const { tree } = useTemplateTree();
  const shake = useShake<HTMLInputElement>();
  // Every opening mounts afresh: the basket's suggested title, selected, with no folder or persona.
  const [name, setName] = useState(() => defaultTemplateTitle(items));
  const [folderId, setFolderId] = useState<string | null>(null);
  const [personaId, setPersonaId] = useState<string | null>(null);

  useLayoutEffect(() => {
    const frame = requestAnimationFrame(() => shake.ref.current?.select());
    return () => cancelAnimationFrame(frame);
  }, [shake.ref]);

  const submit = async () => {
    const title = name.trim();
    if (title === "") {
      shake.trigger();
      return;
    }
    if (items.length === 0) return;
    const tags = templateTagsFromBasket(items, translations);
    try {
      await create.mutateAsync({ title, description: null, tags, variables: extractVariableNames(tags), folderId, personaId });
      showToast(interpolate(t.templateSaved, { title }), "success");
      onClose();
    } catch (error) {
      showToast(failureMessage(texts, error, t.saveFailed), "error");
    }
  };

  return (
    <form
      className="studio-form"
      noValidate
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <span className="quick-popover-title">{texts.basket.saveAsTemplate}</span>
      <input
        ref={shake.ref}
        className="text-input"
        aria-label={t.templateNameLabel}
        placeholder={t.templateNameLabel}
        aria-invalid={shake.invalid || undefined}
        data-invalid={shake.invalid || undefined}
        value={name}
        onChange={(event) => {
          setName(event.target.value);
          shake.clear();
        }}
      />
      <div className="studio-label">
        {t.saveLocationLabel}
        <FolderPickerField tree={tree} value={folderId} onChange={setFolderId} />
      </div>
      <div className="studio-label">
        {texts.basket.persona}
        <PersonaSelect value={personaId} onChange={setPersonaId} />
      </div>
      <div className="quick-popover-actions">
        <button type="button" className="studio-button" onClick={onClose}>
          {t.cancel}
        </button>
        <button type="submit" className="studio-button accent-glass-button" disabled={create.isPending}>
          {t.save}
        </button>
      </div>
    </form>
  );
}

export function LoadTemplatePopover({
  anchor,
  open,
  onClose,
  onLoad,
}: {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  onClose: () => void;
  onLoad: (template: PromptTemplate, mode: LoadMode) => void;
}) {
  // The choice lasts as long as the dock.
  const [mode, setMode] = useState<LoadMode>("append");
  const texts = useT();
  return (
    <QuickPopover anchor={anchor} open={open} onClose={onClose} width={300} align="end" label={texts.basket.loadTemplate}>
      <LoadTemplateList mode={mode} onModeChange={setMode} onClose={onClose} onLoad={onLoad} />
    </QuickPopover>
  );
}

function LoadTemplateList({
  mode,
  onModeChange: setMode,
  onClose,
  onLoad,
}: {
  mode: LoadMode;
  onModeChange: (mode: LoadMode) => void;
  onClose: () => void;
  onLoad: (template: PromptTemplate, mode: LoadMode) => void;
}) {
  const texts = useT();
  const t = texts.promptTemplates;
  const templates = usePromptTemplates();
  const { setView } = useAppNavigation();
  const recent = filterAndSortTemplates(templates.data ?? [], "", "latest").slice(0, RECENT_COUNT);

  return (
    <>
      <div className="dock-output-toolbar">
        <span className="quick-popover-title" style={{ flex: "1 1 auto" }}>
          {texts.basket.loadTemplate}
        </span>
        <div className="studio-segmented" role="group">
          {(["append", "overwrite"] as const).map((choice) => (
            <button key={choice} type="button" aria-pressed={mode === choice} onClick={() => setMode(choice)}>
              {choice === "append" ? texts.basket.append : texts.basket.overwrite}
            </button>
          ))}
        </div>
      </div>
      {templates.error ? (
        // A failed list is not an empty one: say what went wrong.
        <p className="popover-error" role="alert">
          {failureMessage(texts, templates.error)}
        </p>
      ) : templates.isLoading ? (
        <p className="load-template-meta">{t.loading}</p>
      ) : recent.length === 0 ? (
        <p className="load-template-meta">{t.noTemplatesShort}</p>
      ) : (
        <div className="load-template-list">
          {recent.map((template) => (
            <button
              key={template.id}
              type="button"
              className="load-template-card"
              onClick={() => {
                onLoad(template, mode);
                onClose();
              }}
            >
              <TemplateCard template={template} />
            </button>
          ))}
        </div>
      )}
      <button
        type="button"
        className="link-button"
        onClick={() => {
          setView({ name: "prompt-templates" });
          onClose();
        }}
      >
        {t.openStudio}
      </button>
    </>
  );
}
