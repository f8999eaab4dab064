import { useEffect, useMemo, useRef, useState } from "react";
import { parseChunkKeywords } from "../../analysis/parseChunkKeywords";
import { DEEPEN_MAX_TAGS, DEEPEN_MIN_TAGS } from "../../analysis/pipeline/prompts";
import { formatCount, interpolate, useI18n } from "../../i18n";
import { CheckMark, CopyIcon } from "../../shell";
import { ANALYSIS_CATEGORY_KEYS, useCategoryLabel } from "../categories";
import { useShownTagTranslations } from "../../translation/queries";
import { TagChip } from "../tagChips";
import { useOptionalPromptBasket } from "../../templates/context";

// A full chunk holds thousands of short tags: the first screenful renders within a frame, and the
// rest, asked for, follow a step per animation frame so that the window never stalls.
export const FIRST_CHIPS = 150;
const CHIPS_PER_FRAME = 300;

/** The first `FIRST_CHIPS` tags, then, once `showAll` is called, a step more every frame. */
function useChipWindow(tags: readonly string[]) {
  const [limit, setLimit] = useState(FIRST_CHIPS);
  const [growing, setGrowing] = useState(false);
  useEffect(() => {
    if (!growing || limit >= tags.length) return;
    const frame = requestAnimationFrame(() => setLimit((current) => current + CHIPS_PER_FRAME));
    return () => cancelAnimationFrame(frame);
  }, [growing, limit, tags.length]);
  const shown = useMemo(() => (tags.length > limit ? tags.slice(0, limit) : tags), [tags, limit]);
  return { shown, hidden: tags.length - shown.length, growing, showAll: () => setGrowing(true) };
}

export interface ChunkDraft {
  id: string;
  category: string;
  text: string;
}

export interface ChunkEditorProps {
  chunk: ChunkDraft;
  onTagClick: (tag: string) => void;
  /** Stores the new text; a rejection reopens the editor on the user's text with the reason. */
  onCommit: (id: string, text: string) => Promise<void>;
  disabled: boolean;
  /** Absent while no analysis queue can take a deepen. */
  onDeepen?: (category: string) => void;
}

export function ChunkEditor({ chunk, onTagClick, onCommit, disabled, onDeepen }: ChunkEditorProps) {
  const categoryLabel = useCategoryLabel();
  const basket = useOptionalPromptBasket();
  const { t, locale } = useI18n();
  const deepenTexts = t.deepen;
  const texts = t.inspector.chunks;
  const [editing, setEditing] = useState(() => chunk.text === "");
  const [draft, setDraft] = useState(chunk.text);
  const [copied, setCopied] = useState(false);
  // Why the last commit was refused; the text area then stays open on the user's text.
  const [refusal, setRefusal] = useState<string | null>(null);
  // Escape ends the edit keeping the stored text; the blur that follows must not commit.
  const discarded = useRef(false);
  const tags = useMemo(() => parseChunkKeywords(chunk.text), [chunk.text]);
  const chips = useChipWindow(tags);
  const translations = useShownTagTranslations(chips.shown);
  const label = categoryLabel(chunk.category);
  const labelText = label.localized ?? label.english;
  const deepenable = (ANALYSIS_CATEGORY_KEYS as readonly string[]).includes(chunk.category.trim().toLowerCase());

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  const startEditing = () => {
    setDraft(chunk.text);
    setRefusal(null);
    setEditing(true);
  };
  const finish = () => {
    setEditing(false);
    setRefusal(null);
    const next = draft.trim();
    if (discarded.current) {
      discarded.current = false;
      return;
    }
    if (next === chunk.text.trim()) return;
    onCommit(chunk.id, next).catch((error: unknown) => {
      setDraft(next);
      setRefusal(error instanceof Error ? error.message : String(error));
      setEditing(true);
    });
  };

  return (
    <div
      className="chunk-editor"
      data-category={chunk.category}
      style={{ border: "1px solid var(--color-border-default)", borderRadius: "var(--radius-sm)", padding: "var(--space-2)" }}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 6, marginBottom: 6 }}>
        <span style={{ flex: 1, minWidth: 0 }}>
          <strong style={{ fontSize: "var(--font-size-caption)" }}>{label.english}</strong>
          {label.localized && <span style={{ fontSize: 11, color: "var(--color-text-tertiary)" }}>{` · ${label.localized}`}</span>}
        </span>
        <button
          type="button"
          className="icon-button"
          title={disabled ? texts.editingDisabled : texts.editText}
          // Six chunks side by side: the name says which one the button edits.
          aria-label={interpolate(texts.editTextOf, { category: labelText })}
          disabled={disabled}
          style={{ opacity: disabled ? 0.5 : 1 }}
          onClick={startEditing}
        >
          ✎
        </button>
        {deepenable && onDeepen && (
          <button
            type="button"
            className="icon-button"
            disabled={disabled}
            title={
              disabled
                ? deepenTexts.unavailableBusy
                : interpolate(deepenTexts.tooltip, { category: labelText, min: String(DEEPEN_MIN_TAGS), max: String(DEEPEN_MAX_TAGS) })
            }
            onClick={() => onDeepen(chunk.category)}
          >
            {`+ ${deepenTexts.button}`}
          </button>
        )}
        <button
          type="button"
          className="icon-button"
          title={texts.copyTags}
          aria-label={interpolate(texts.copyTagsOf, { category: labelText })}
          disabled={tags.length === 0}
          style={{ opacity: tags.length === 0 ? 0.5 : 1 }}
          onClick={() => {
            void navigator.clipboard?.writeText(tags.join(", ")).then(() => setCopied(true));
          }}
        >
          {copied ? <CheckMark size={14} /> : <CopyIcon size={14} />}
        </button>
      </div>
      {editing ? (
        <textarea
          className="text-input"
          aria-label={interpolate(texts.chunkText, { category: label.english })}
          rows={2}
          // Not after a refusal: the answer may come while the user works elsewhere.
          autoFocus={refusal === null}
          value={draft}
          aria-invalid={refusal !== null}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={finish}
          onKeyDown={(event) => {
            if (event.key === "Escape" && !event.nativeEvent.isComposing) {
              // Handled here: the inspector stays open.
              event.preventDefault();
              discarded.current = true;
              event.currentTarget.blur();
            }
          }}
          style={{ width: "100%", resize: "vertical" }}
        />
      ) : tags.length === 0 ? (
        <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>{texts.noTags}</p>
      ) : (
        <div style={{ display: "flex", flexWrap: "wrap", gap: 4 }}>
          {chips.shown.map((tag) => (
            <TagChip
              key={tag}
              tag={tag}
              translation={translations?.get(tag.trim().toLowerCase())}
              category={chunk.category}
              onClick={onTagClick}
              onAddToBasket={basket?.toggleTag}
            />
          ))}
          {chips.hidden > 0 && !chips.growing && (
            <button type="button" className="link-button" onClick={chips.showAll}>
              {interpolate(texts.showAllTags, { count: formatCount(locale, tags.length) })}
            </button>
          )}
        </div>
      )}
      {editing && refusal !== null && (
        <p role="alert" style={{ color: "var(--color-danger)", fontSize: "var(--font-size-caption)", marginTop: 4 }}>
          {interpolate(texts.saveRefused, { reason: refusal })}
        </p>
      )}
    </div>
  );
}
