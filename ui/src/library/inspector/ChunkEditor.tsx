import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { parseChunkKeywords } from "../../analysis/parseChunkKeywords";
import { DEEPEN_MAX_TAGS, DEEPEN_MIN_TAGS } from "../../analysis/pipeline/prompts";
import { formatCount, interpolate, useI18n } from "../../i18n";
import { CheckMark, CopyIcon } from "../../shell";
import { ANALYSIS_CATEGORY_KEYS, useCategoryLabel } from "../categories";
import { useShownTagTranslations } from "../../translation/queries";
import { TagChip } from "../tagChips";
import { useOptionalPromptBasket } from "../../templates/context";

// A full chunk holds thousands of short tags: the first screenful renders within a frame, and the
// rest, asked for, follow a block per animation frame so that the window never stalls. Each block
// is drawn once, in a box of its own that the engine lays out only while it is near the view: a
// step mounts the new block and leaves the chips shown before it alone. A block's size follows
// what the last one cost, so that a slow or busy machine takes smaller steps.
export const FIRST_CHIPS = 150;
/** The work one step aims at, well inside a frame's share of the 100 ms a user notices. */
const STEP_BUDGET_MS = 25;
// A step carries a cost of its own whatever its size (the frame, the layout of the list): below
// this floor smaller blocks only lengthen the whole without shortening a frame.
const MIN_BLOCK = 100;
const MAX_BLOCK = 600;

/** The first FIRST_CHIPS tags; then, once `showAll` is called, one more block every frame. */
function useChipBlocks(tags: readonly string[]) {
  // Where each shown block ends; a block's tags are cut once per chunk text, so a block that
  // stays the same is the same array and is not drawn again.
  const [ends, setEnds] = useState<readonly number[]>([FIRST_CHIPS]);
  const cut = useMemo(() => ({ of: tags, blocks: new Map<number, string[]>() }), [tags]);
  const blocks = useMemo(() => {
    const shown: string[][] = [];
    let start = 0;
    for (const end of ends) {
      if (start >= tags.length) break;
      let block = cut.blocks.get(start);
      if (!block || start + block.length !== Math.min(end, tags.length)) {
        block = cut.of.slice(start, end);
        cut.blocks.set(start, block);
      }
      shown.push(block);
      start = end;
    }
    return shown;
  }, [cut, ends, tags]);
  const shownCount = Math.min(ends[ends.length - 1]!, tags.length);
  const [growing, setGrowing] = useState(false);
  const blockSize = useRef(FIRST_CHIPS);
  const stepStarted = useRef<number | null>(null);
  useLayoutEffect(() => {
    if (stepStarted.current === null) return;
    const took = Math.max(1, performance.now() - stepStarted.current);
    stepStarted.current = null;
    blockSize.current = Math.min(MAX_BLOCK, Math.max(MIN_BLOCK, Math.round((blockSize.current * STEP_BUDGET_MS) / took)));
  }, [ends]);
  useEffect(() => {
    if (!growing || shownCount >= tags.length) return;
    const frame = requestAnimationFrame(() => {
      stepStarted.current = performance.now();
      setEnds((current) => [...current, current[current.length - 1]! + blockSize.current]);
    });
    return () => cancelAnimationFrame(frame);
  }, [growing, shownCount, tags.length]);
  // The tags newly shown, for the translations: every shown one when the chunk's tags change,
  // then each block as it comes in, so that a step costs its own block alone.
  const [handed, setHanded] = useState({ tags, count: blocks.length });
  const fresh = useMemo(
    () => (handed.tags === tags && blocks.length > handed.count ? blocks.slice(handed.count) : blocks).flat(),
    [handed, tags, blocks],
  );
  useEffect(() => setHanded({ tags, count: blocks.length }), [tags, blocks.length]);
  return { blocks, fresh, hidden: tags.length - shownCount, growing, showAll: () => setGrowing(true) };
}

interface ChipBlockProps {
  tags: readonly string[];
  /** The translation under each tag, in the same order; null when none are shown. */
  translations: readonly (string | undefined)[] | null;
  category: string;
  onTagClick: (tag: string) => void;
  onAddToBasket?: (tag: string, category: string | null | undefined) => void;
}

const sameTexts = (a: readonly (string | undefined)[] | null, b: readonly (string | undefined)[] | null) =>
  a === b || (a !== null && b !== null && a.length === b.length && a.every((text, i) => text === b[i]));

/** One block of chips; drawn again only when its own tags or their translations change. */
const ChipBlock = memo(
  function ChipBlock({ tags, translations, category, onTagClick, onAddToBasket }: ChipBlockProps) {
    return (
      <div className="chunk-chip-block">
        {tags.map((tag, i) => (
          <TagChip
            key={tag}
            tag={tag}
            translation={translations?.[i]}
            category={category}
            onClick={onTagClick}
            onAddToBasket={onAddToBasket}
          />
        ))}
      </div>
    );
  },
  (a, b) =>
    a.tags === b.tags &&
    a.category === b.category &&
    a.onTagClick === b.onTagClick &&
    a.onAddToBasket === b.onAddToBasket &&
    sameTexts(a.translations, b.translations),
);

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
  const chips = useChipBlocks(tags);
  const translations = useShownTagTranslations(chips.fresh);
  // Each block's translations, looked up once per block and translation map.
  const blockTranslations = useMemo(() => {
    const looked = new WeakMap<readonly string[], (string | undefined)[]>();
    return (block: readonly string[]) => {
      if (!translations) return null;
      let texts = looked.get(block);
      if (!texts) {
        texts = block.map((tag) => translations.get(tag.trim().toLowerCase()));
        looked.set(block, texts);
      }
      return texts;
    };
  }, [translations]);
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
        <div className="chunk-chip-blocks">
          {chips.blocks.map((block, index) => (
            <ChipBlock
              key={index}
              tags={block}
              translations={blockTranslations(block)}
              category={chunk.category}
              onTagClick={onTagClick}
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
