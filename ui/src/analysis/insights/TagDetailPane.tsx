// The selected tag: how many images carry it, the tags found with it, and its images.
import { useEffect, useState } from "react";
import { formatCount, interpolate, pluralText, useI18n } from "../../i18n";
import type { TagCatalogEntry } from "../../ipc";
import { convertFileSrc } from "../../ipc/transport";
import { TagChip, useInspector } from "../../library/context";
import { flattenVaultPages, useVaultSearchQuery } from "../../library/queries";
import { BasketIcon, CheckIcon, CopyIcon, failureMessage } from "../../shell";
import { useOptionalPromptBasket } from "../../templates/context";
import { useCooccurringTags } from "../promptChunkQueries";

/** A tag's translation in the translation map's key form, if there is one. */
export function translationOf(translations: ReadonlyMap<string, string>, tag: string): string | undefined {
  return translations.get(tag.trim().toLowerCase());
}

const heading = {
  fontSize: "var(--font-size-caption)",
  color: "var(--color-text-secondary)",
  margin: "var(--space-4) 0 var(--space-2)",
} as const;

function Failed({ text, error }: { text: string; error: Error }) {
  const texts = useI18n().t;
  return (
    <p role="alert" style={{ color: "var(--color-danger)" }}>
      {interpolate(text, { error: failureMessage(texts, error) })}
    </p>
  );
}

export function TagDetailPane({
  entry,
  personaId,
  translations,
  onSelect,
}: {
  entry: TagCatalogEntry;
  personaId: string | null;
  translations: ReadonlyMap<string, string>;
  onSelect: (tagKey: string) => void;
}) {
  const { openInspector } = useInspector();
  // The basket's tag actions alone: the whole basket would redraw this pane on every keystroke in the dock.
  const basket = useOptionalPromptBasket();
  const { locale, t } = useI18n();
  const texts = t.insightsScreen.detail;
  const pairs = useCooccurringTags(entry.tagKey, personaId);
  const images = useVaultSearchQuery({
    personaId,
    unmappedOnly: false,
    tags: [entry.tagKey],
    matchMode: "AND",
    query: "",
    subjectTypes: [],
  });
  const loaded = images.data ? flattenVaultPages(images.data.pages).items : [];
  const total = images.data?.pages[0]?.totalCount ?? 0;
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = (text: string, confirm: boolean) =>
    navigator.clipboard?.writeText(text).then(
      () => confirm && setCopied(true),
      () => {},
    );

  return (
    <div>
      <h2 style={{ fontSize: 22, margin: 0 }}>{entry.tagEn}</h2>
      {translationOf(translations, entry.tagEn) && (
        <p style={{ color: "var(--color-text-secondary)", margin: "var(--space-1) 0 0" }}>{translationOf(translations, entry.tagEn)}</p>
      )}
      <p style={{ color: "var(--color-text-secondary)", margin: "var(--space-1) 0 var(--space-3)" }}>
        {pluralText(locale, total, { one: texts.usedInOne, other: texts.usedInOther })}
      </p>
      <div style={{ display: "flex", flexWrap: "wrap", gap: "var(--space-2)" }}>
        <button
          type="button"
          className="tag-insights-action"
          disabled={basket === null}
          aria-pressed={basket?.isTagInBasket(entry.tagEn) ?? false}
          onClick={() => basket?.toggleTag(entry.tagEn, entry.category)}
        >
          <BasketIcon size={14} /> {texts.addToBasket}
        </button>
        <button type="button" className="tag-insights-action" onClick={() => void copy(entry.tagEn, true)}>
          {copied ? (
            <>
              <CheckIcon size={14} /> {texts.copied}
            </>
          ) : (
            <>
              <CopyIcon size={14} /> {texts.copy}
            </>
          )}
        </button>
      </div>

      <h3 style={heading}>{texts.pairedWith}</h3>
      {pairs.isError ? (
        <Failed text={texts.loadPairsFailed} error={pairs.error} />
      ) : (pairs.data ?? []).length === 0 ? (
        <p className="tag-insights-empty">{texts.noPairs}</p>
      ) : (
        <div aria-label={texts.pairedTags} style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
          {pairs.data!.map((pair) => (
            <span
              key={pair.tagKey}
              onClickCapture={(event) => {
                // The basket half toggles the tag in the basket by itself.
                if ((event.target as Element).closest(".tag-chip-basket-half")) return;
                // On the label, Alt picks the paired tag here; a plain click copies it.
                event.stopPropagation();
                if (event.altKey) onSelect(pair.tagKey);
                else void copy(pair.tagEn, false);
              }}
            >
              <TagChip
                tag={pair.tagEn}
                translation={translationOf(translations, pair.tagEn)}
                category={pair.category}
                badge={`${pair.percentage}%`}
                title={texts.pairTitle}
                onAddToBasket={basket?.toggleTag}
              />
            </span>
          ))}
        </div>
      )}

      <h3 style={heading}>{texts.examples}</h3>
      {images.isError ? (
        <Failed text={texts.loadImagesFailed} error={images.error} />
      ) : loaded.length === 0 ? (
        <p className="tag-insights-empty">{images.isLoading ? texts.loading : texts.noImages}</p>
      ) : (
        <>
          <div
            aria-label={texts.examples}
            style={{ display: "flex", gap: "var(--space-2)", overflowX: "auto", paddingBottom: "var(--space-2)" }}
          >
            {loaded.map((image) => (
              <button
                key={image.id}
                type="button"
                className="tag-insights-example"
                onClick={() =>
                  openInspector({ sourceImageId: image.id, imagePath: image.imageLocalPath, originalName: image.originalName })
                }
              >
                <img
                  src={convertFileSrc(image.thumbnailLocalPath ?? image.imageLocalPath)}
                  alt={image.originalName ?? ""}
                  loading="lazy"
                  style={{ width: 120, height: 120, objectFit: "cover", display: "block" }}
                />
              </button>
            ))}
          </div>
          {images.hasNextPage && (
            <button
              type="button"
              className="tag-insights-action"
              disabled={images.isFetchingNextPage}
              onClick={() => void images.fetchNextPage()}
            >
              {images.isFetchingNextPage
                ? texts.loading
                : interpolate(texts.loadMore, { count: formatCount(locale, Math.max(total - loaded.length, 0)) })}
            </button>
          )}
        </>
      )}
    </div>
  );
}
