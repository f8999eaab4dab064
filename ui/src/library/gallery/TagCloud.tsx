import { useLayoutEffect, useMemo, useState, useTransition } from "react";
import { formatCount, interpolate, useT } from "../../i18n";
import { useCategoryLabel } from "../categories";
import { useFilterState } from "../filterState";
import { COLLAPSED_TAG_LIMIT, cutGroups, groupTagsByCategory, type TagFrequency } from "../tagCloud";
import { TagChip } from "../tagChips";
import { useOptionalPromptBasket } from "../../templates/context";
import { segmentButton } from "./filterStyles";
import { useShownTagTranslations } from "../../translation/queries";
import { useScopeChunks } from "./scopeChunks";
import { useRovingFocus } from "../../shell";

const COLLAPSED_HEIGHT = 92;

/**
 * The collapsed cloud's height: down to its second row of chips and 4 px more, so the third row
 * never shows cut in half; chips grow taller with a second line of translation or with a font of
 * taller lines (Japanese, Korean). With two rows or fewer, the usual two rows' height.
 */
function collapsedHeight(cloud: HTMLElement): number {
  const origin = cloud.getBoundingClientRect().top - cloud.scrollTop;
  const boxes = Array.from(cloud.querySelectorAll(".tag-chip"), (chip) => chip.getBoundingClientRect());
  const tops = [...new Set(boxes.map((box) => Math.round(box.top - origin)))].sort((a, b) => a - b);
  if (tops.length <= 2) return COLLAPSED_HEIGHT;
  const secondRow = boxes.filter((box) => Math.round(box.top - origin) <= tops[1]!);
  return Math.ceil(Math.max(...secondRow.map((box) => box.bottom - origin))) + 4;
}
const EXPANDED_HEIGHT = 320;

export function TagCloud({
  personaId,
  frequencies,
  locale,
}: {
  personaId: string | null;
  frequencies: readonly TagFrequency[];
  locale: string;
}) {
  const filter = useFilterState();
  const basket = useOptionalPromptBasket();
  const categoryLabel = useCategoryLabel();
  const texts = useT().vault.cloud;
  const [mode, setMode] = useState<"frequency" | "category">("frequency");
  const [expanded, setExpanded] = useState(false);
  const [switching, startSwitch] = useTransition();
  const [overflowing, setOverflowing] = useState(false);
  const [collapsedMax, setCollapsedMax] = useState(COLLAPSED_HEIGHT);
  const [cloud, setCloud] = useState<HTMLDivElement | null>(null);
  const selected = useMemo(() => new Set(filter.selectedTags.map((tag) => tag.toLowerCase())), [filter.selectedTags]);

  const chunks = useScopeChunks(personaId, mode === "category");
  const groups = useMemo(() => (mode === "category" && chunks ? groupTagsByCategory(chunks) : []), [mode, chunks]);
  const layout = useMemo(() => {
    if (mode === "frequency") {
      const shown = expanded ? frequencies : frequencies.slice(0, COLLAPSED_TAG_LIMIT);
      return { flat: shown, groups: null, hidden: frequencies.length - shown.length };
    }
    if (expanded) return { flat: null, groups, hidden: 0 };
    const cut = cutGroups(groups, COLLAPSED_TAG_LIMIT);
    return { flat: null, groups: cut.groups, hidden: cut.hidden };
  }, [mode, expanded, frequencies, groups]);

  // The collapsed box ends below a whole row, and whether the content is taller than it, so
  // "Show more" is worth offering; both again when the width changes.
  useLayoutEffect(() => {
    if (!cloud || expanded) return;
    const measure = () => {
      const height = collapsedHeight(cloud);
      setCollapsedMax(height);
      setOverflowing(cloud.scrollHeight > height + 1);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(cloud);
    return () => observer.disconnect();
  }, [cloud, expanded, layout]);

  const shownTags = useMemo(() => (layout.flat ?? layout.groups?.flatMap((group) => group.tags) ?? []).map((entry) => entry.tag), [layout]);
  const translations = useShownTagTranslations(shownTags);
  // One Tab stop for the whole cloud, the chip last focused (else the first); arrows move on.
  const roving = useRovingFocus(shownTags, "data-tag");

  const chip = (entry: TagFrequency) => (
    <TagChip
      key={entry.tag}
      tag={entry.tag}
      translation={translations?.get(entry.tag.trim().toLowerCase())}
      category={entry.category}
      badge={entry.count}
      selected={selected.has(entry.tag.toLowerCase())}
      onClick={filter.toggleTag}
      onAddToBasket={basket?.toggleTag}
      tabIndex={roving.tabIndexOf(entry.tag)}
    />
  );

  const showButton = expanded || layout.hidden > 0 || overflowing;
  const buttonText =
    switching || (mode === "category" && !chunks)
      ? texts.loadingTags
      : expanded
        ? texts.showLess
        : layout.hidden > 0
          ? interpolate(texts.showMoreCount, { count: formatCount(locale, layout.hidden) })
          : texts.showMore;

  return (
    <section aria-label={texts.label}>
      <div style={{ display: "flex", gap: 4, marginBottom: 6 }}>
        <button
          type="button"
          style={segmentButton(mode === "frequency")}
          disabled={mode === "frequency"}
          onClick={() => setMode("frequency")}
        >
          {texts.frequency}
        </button>
        <button type="button" style={segmentButton(mode === "category")} disabled={mode === "category"} onClick={() => setMode("category")}>
          {texts.byCategory}
        </button>
      </div>
      <div
        ref={setCloud}
        data-testid="tag-cloud"
        {...roving.groupProps}
        style={{
          maxHeight: expanded ? EXPANDED_HEIGHT : collapsedMax,
          overflowY: "auto",
          display: "flex",
          flexWrap: "wrap",
          gap: "12px 6px",
          alignContent: "flex-start",
        }}
      >
        {layout.flat
          ? layout.flat.map(chip)
          : layout.groups!.map((group) => {
              const label = categoryLabel(group.category);
              return (
                <div key={group.category} style={{ width: "100%" }}>
                  <div style={{ fontSize: 11, marginBottom: 4 }}>
                    <strong>{label.english}</strong>
                    {label.localized && <span style={{ fontSize: 10, opacity: 0.7 }}>{` · ${label.localized}`}</span>}
                  </div>
                  <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>{group.tags.map(chip)}</div>
                </div>
              );
            })}
      </div>
      {showButton && (
        <button
          type="button"
          style={{ marginTop: 6, fontSize: "var(--font-size-caption)", color: "var(--color-accent-text)" }}
          onClick={() => startSwitch(() => setExpanded((value) => !value))}
        >
          {buttonText}
        </button>
      )}
    </section>
  );
}
