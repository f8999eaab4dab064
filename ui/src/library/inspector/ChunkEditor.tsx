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
// rest, asked for, come in a block per animation frame while the end of the chips shown is within
// a screen of the view, so that the window never stalls and a chunk costs what the user scrolls
// through. Each block is a box of its own that the engine lays out and paints only while it is
// near the view, and is drawn once: a step costs its own block, whatever was shown before it.
// Blocks end where a row does: a block's last row, unless full, moves to the next block, so that
// the chips read as one run with no row cut short. A block's size follows what the last one cost,
// so that a slow or busy machine takes smaller steps.
export const FIRST_CHIPS = 150;
/** The work one step aims at, well inside a frame's share of the 100 ms a user notices. */
const STEP_BUDGET_MS = 25;
// A step carries a cost of its own whatever its size (the frame, the layout of the list): below
// this floor smaller blocks only lengthen the whole without shortening a frame.
const MIN_BLOCK = 100;
const MAX_BLOCK = 600;
/** How far below the view the chips are kept mounted ahead of the user. */
const AHEAD_PX = 800;

/** The element that scrolls `node`, or null for the page itself. */
function scrollerOf(node: Element): Element | null {
  for (let parent = node.parentElement; parent; parent = parent.parentElement) {
    if (/(auto|scroll|overlay)/.test(getComputedStyle(parent).overflowY)) return parent;
  }
  return null;
}

/**
 * Whether the element given to the returned ref is within AHEAD_PX of its scroller's view; always
 * true where the engine cannot tell.
 */
function useNearView() {
  const [marker, setMarker] = useState<Element | null>(null);
  const [near, setNear] = useState(true);
  useEffect(() => {
    if (!marker || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((records) => setNear(records[records.length - 1]!.isIntersecting), {
      root: scrollerOf(marker),
      rootMargin: `0px 0px ${AHEAD_PX}px 0px`,
    });
    observer.observe(marker);
    return () => observer.disconnect();
  }, [marker]);
  return { ref: setMarker, near };
}

/**
 * The chips of a block's last row when the block has more than one row, and the room left at
 * that row's end; null for a block of one row (or one the engine has not laid out).
 */
function lastRowOf(block: Element): { count: number; room: number } | null {
  const chips = block.children;
  const last = chips[chips.length - 1];
  if (!last) return null;
  const top = last.getBoundingClientRect().top;
  let count = 1;
  while (count < chips.length && Math.abs(chips[chips.length - 1 - count]!.getBoundingClientRect().top - top) < 1) count++;
  if (count === chips.length) return null;
  return { count, room: block.getBoundingClientRect().right - last.getBoundingClientRect().right };
}

/**
 * The first FIRST_CHIPS tags; then, once `showAll` is called, one more block every frame while
 * the marker given to `endRef`, after the last chip shown, is near the view. The run given to
 * `runRef` holds one element per block.
 */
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
  const end = useNearView();
  const run = useRef<HTMLDivElement | null>(null);
  const blockSize = useRef(FIRST_CHIPS);
  const stepStarted = useRef<number | null>(null);
  // A chip that moves to another block is a new element: the keyboard's place follows it.
  const focused = useRef<string | null>(null);
  const moveEnds = (next: (current: readonly number[]) => readonly number[]) => {
    const active = document.activeElement;
    if (active instanceof HTMLElement && run.current?.contains(active)) focused.current = active.dataset.tag ?? null;
    setEnds(next);
  };
  useLayoutEffect(() => {
    const tag = focused.current;
    focused.current = null;
    // Only where the keyboard's place was lost with the element it was on.
    if (tag !== null && (document.activeElement === null || document.activeElement === document.body)) {
      const chip = [...(run.current?.querySelectorAll<HTMLElement>(".tag-chip") ?? [])].find((node) => node.dataset.tag === tag);
      chip?.focus({ preventScroll: true });
    }
    if (stepStarted.current === null) return;
    const took = Math.max(1, performance.now() - stepStarted.current);
    stepStarted.current = null;
    blockSize.current = Math.min(MAX_BLOCK, Math.max(MIN_BLOCK, Math.round((blockSize.current * STEP_BUDGET_MS) / took)));
  }, [ends]);
  useEffect(() => {
    if (!growing || !end.near || shownCount >= tags.length) return;
    const frame = requestAnimationFrame(() => {
      // The last block's last row opens the new block, which fills it.
      const last = run.current?.lastElementChild;
      const moved = (last && lastRowOf(last)?.count) ?? 0;
      stepStarted.current = performance.now();
      moveEnds((current) => {
        const at = current[current.length - 1]!;
        return [...current.slice(0, -1), at - moved, at + blockSize.current];
      });
    });
    return () => cancelAnimationFrame(frame);
  }, [growing, end.near, shownCount, tags.length]);
  // A block whose box changed (a narrower window, a translation that widened a chip) may now end
  // on a row with room for the next block's first chip: that row moves on to the next block,
  // which is checked in turn once it is laid out.
  useEffect(() => {
    const node = run.current;
    if (!node || blocks.length < 2 || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((records) => {
      for (const { target } of records) {
        const index = Array.prototype.indexOf.call(node.children, target);
        const next = target.nextElementSibling?.firstElementChild;
        if (index < 0 || !next) continue;
        const row = lastRowOf(target);
        const gap = parseFloat(getComputedStyle(target).columnGap) || 0;
        if (!row || row.room < gap + next.getBoundingClientRect().width) continue;
        moveEnds((current) => current.map((at, i) => (i === index ? at - row.count : at)));
      }
    });
    for (const block of node.children) observer.observe(block);
    return () => observer.disconnect();
  }, [blocks.length]);
  // The tags newly shown, for the translations: every shown one when the chunk's tags change,
  // then each block as it comes in, so that a step costs its own block alone.
  const [handed, setHanded] = useState({ tags, count: blocks.length });
  const fresh = useMemo(
    () => (handed.tags === tags && blocks.length > handed.count ? blocks.slice(handed.count) : blocks).flat(),
    [handed, tags, blocks],
  );
  useEffect(() => setHanded({ tags, count: blocks.length }), [tags, blocks.length]);
  // Show all pressed from the keyboard: its button goes, and the keyboard goes on at the first chip it brought.
  const showAll = (event: { currentTarget: Element }) => {
    if (document.activeElement === event.currentTarget) focused.current = tags[shownCount] ?? null;
    setGrowing(true);
  };
  return { blocks, fresh, hidden: tags.length - shownCount, growing, showAll, endRef: end.ref, runRef: run };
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

// A chip moves between blocks only when a row does: the chips that stay are not drawn again.
const BlockChip = memo(TagChip);

/** One block of chips; drawn again only when its own tags or their translations change. */
const ChipBlock = memo(
  function ChipBlock({ tags, translations, category, onTagClick, onAddToBasket }: ChipBlockProps) {
    return (
      <div className="chunk-chip-block">
        {tags.map((tag, i) => (
          <BlockChip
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
        <div className="chunk-chips">
          <div className="chunk-chip-run" ref={chips.runRef}>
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
          </div>
          {chips.hidden > 0 && chips.growing && <div ref={chips.endRef} className="chunk-chips-end" aria-hidden="true" />}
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
