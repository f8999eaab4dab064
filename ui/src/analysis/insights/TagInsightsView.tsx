// The Tag Insights view: every tag of the library or of one persona, grouped by category and
// searchable by letters and meaning, beside the selected tag's pairs and example images.
import { useQueryClient } from "@tanstack/react-query";
import { useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import "./insights.css";
import { useI18n } from "../../i18n";
import { interpolate } from "../../i18n/interpolate";
import type { TagCatalogEntry } from "../../ipc";
import { useCategoryLabel } from "../../library/categories";
import { PERSONAS_QUERY_KEY, usePersonas } from "../../library/queries";
import { failureMessage, useResizablePanel, ToggleSwitch } from "../../shell";
import { TagTranslationsContext } from "../../translation/queries";
import { PersonaFilterSelect, useDataExport } from "../../templates";
import { useTagCatalog } from "../promptChunkQueries";
import { useTagSearch } from "../semantic/useTagSearch";
import { TagDetailPane, translationOf } from "./TagDetailPane";
import { ALL_PERSONAS, foldedByDefault, groupCatalog, groupPaging, pageKeyOf, statusText, type SortMode } from "./tagInsightsList";

const NO_ENTRIES: TagCatalogEntry[] = [];
const NO_TRANSLATIONS: ReadonlyMap<string, string> = new Map();
const segment = (active: boolean) =>
  ({
    flex: 1,
    padding: "4px 10px",
    fontSize: "var(--font-size-caption)",
    border: "1px solid var(--color-border-default)",
    background: active ? "rgba(var(--color-accent-rgb), 0.12)" : "transparent",
    color: active ? "var(--color-accent-text)" : "var(--color-text-secondary)",
  }) as const;

export function TagInsightsView() {
  const { locale, t } = useI18n();
  const texts = t.insightsScreen;
  const panel = useResizablePanel("tag-insights-list-panel-width", 360);
  const categoryLabel = useCategoryLabel();
  const personas = usePersonas();
  const dataExport = useDataExport();
  const [personaFilter, setPersonaFilter] = useState(ALL_PERSONAS);
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortMode>("frequency");
  const [showRare, setShowRare] = useState(false);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  // Choosing a persona also shows its rare tags: a persona's tags are few.
  const choosePersona = (id: string) => {
    setPersonaFilter(id);
    setShowRare(id !== ALL_PERSONAS);
  };
  const [pages, setPages] = useState<{ key: string; sizes: ReadonlyMap<string, number> }>({ key: "", sizes: new Map() });

  // A persona deleted meanwhile counts as all; while the list loads the choice stands. An empty
  // list is a loaded one too (the last persona deleted), so loading is asked of the cache.
  const personasLoaded = useQueryClient().getQueryData(PERSONAS_QUERY_KEY) !== undefined;
  const effectivePersona =
    personaFilter !== ALL_PERSONAS && personasLoaded && !personas.some((p) => p.id === personaFilter) ? ALL_PERSONAS : personaFilter;
  const personaId = effectivePersona === ALL_PERSONAS ? null : effectivePersona;
  const catalogQuery = useTagCatalog(personaId);
  const catalog = catalogQuery.data ?? NO_ENTRIES;
  const tagTranslations = useContext(TagTranslationsContext);
  const translations = tagTranslations?.translations ?? NO_TRANSLATIONS;
  const reconcileTranslations = tagTranslations?.reconcileTranslations;
  // Missing translations are made in the background for every tag the list may show.
  useEffect(() => {
    if (reconcileTranslations && catalog.length > 0) void reconcileTranslations(catalog.map((entry) => entry.tagEn));
  }, [catalog, reconcileTranslations]);

  const items = useMemo(
    () => catalog.map((entry) => ({ tag: entry.tagEn, count: entry.count, category: entry.category, entry })),
    [catalog],
  );
  const { results } = useTagSearch(search, items, { maxSemanticResults: 8 });
  const searching = search.trim() !== "";
  const matchKeys = useMemo(() => (searching ? new Set(results.map((r) => r.item.entry.tagKey)) : null), [searching, results]);
  const groups = useMemo(() => groupCatalog(catalog, { showRare, matchKeys, sort }), [catalog, showRare, matchKeys, sort]);
  const listed = groups.reduce((sum, group) => sum + group.entries.length, 0);

  useEffect(() => {
    if (catalog.length === 0) setSelectedKey(null);
    else setSelectedKey((key) => (key !== null && catalog.some((e) => e.tagKey === key) ? key : catalog[0].tagKey));
  }, [catalog]);

  const foldedFor = useRef<string | null>(null);
  useEffect(() => {
    if (catalog.length === 0 || foldedFor.current === effectivePersona) return;
    foldedFor.current = effectivePersona;
    setCollapsed(foldedByDefault(catalog));
  }, [catalog, effectivePersona]);

  const pageKey = pageKeyOf(effectivePersona, search, sort, showRare);
  const recorded = (category: string) => (pages.key === pageKey ? (pages.sizes.get(category) ?? 0) : 0);
  const selected = catalog.find((entry) => entry.tagKey === selectedKey) ?? null;

  let body: ReactNode;
  if (catalogQuery.isError) {
    // A failed read is not an empty library.
    body = (
      <p role="alert" style={{ color: "var(--color-danger)", padding: "var(--space-3)" }}>
        {interpolate(texts.loadTagsFailed, { error: failureMessage(t, catalogQuery.error) })}
      </p>
    );
  } else if (catalog.length === 0) {
    body = <p className="tag-insights-empty">{texts.noTags}</p>;
  } else if (groups.length === 0) {
    body = <p className="tag-insights-empty">{texts.noMatches}</p>;
  } else {
    body = groups.map((group) => {
      const folded = !searching && collapsed.has(group.category);
      const { shown, next } = groupPaging(group.entries.length, recorded(group.category), folded);
      const label = categoryLabel(group.category);
      return (
        <section key={group.category} aria-label={label.english}>
          <button
            type="button"
            className="tag-insights-group-header"
            aria-expanded={!folded}
            onClick={() =>
              setCollapsed((set) => {
                const copy = new Set(set);
                if (!copy.delete(group.category)) copy.add(group.category);
                return copy;
              })
            }
          >
            <span aria-hidden style={{ display: "inline-block", transform: folded ? "rotate(-90deg)" : undefined, width: 12 }}>
              ▾
            </span>
            <span style={{ flex: 1, textAlign: "left" }}>
              <strong>{label.english}</strong>
              {label.localized && <span style={{ opacity: 0.7, fontSize: 11 }}>{` · ${label.localized}`}</span>}
            </span>
            <span className="tag-insights-pill">{group.entries.length}</span>
          </button>
          {group.entries.slice(0, shown).map((entry) => (
            <button
              key={entry.tagKey}
              type="button"
              className="tag-insights-row"
              aria-current={entry.tagKey === selectedKey ? "true" : undefined}
              onClick={() => setSelectedKey(entry.tagKey)}
            >
              <span style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", textAlign: "left" }}>
                {entry.tagEn}
                {translationOf(translations, entry.tagEn) && (
                  <span className="tag-insights-translation">{` · ${translationOf(translations, entry.tagEn)}`}</span>
                )}
              </span>
              <span style={{ fontFamily: "var(--font-family-mono)", color: "var(--color-text-secondary)" }}>{entry.count}</span>
            </button>
          ))}
          {next > 0 && (
            <button
              type="button"
              className="tag-insights-more"
              onClick={() =>
                setPages((current) => {
                  const sizes = new Map(current.key === pageKey ? current.sizes : []);
                  sizes.set(group.category, shown + next);
                  return { key: pageKey, sizes };
                })
              }
            >
              {interpolate(t.tagInsights.showMore, { count: String(next), remaining: String(group.entries.length - shown) })}
            </button>
          )}
        </section>
      );
    });
  }

  return (
    <div ref={panel.rootRef} className="tag-insights" style={{ display: "flex", height: "100%", minHeight: 0, ...panel.rootDragStyle }}>
      <div className="tag-insights-list" style={{ width: panel.width, display: "flex", flexDirection: "column", minHeight: 0 }}>
        {/* In a narrow pane the search box wraps under the filter and the export button. */}
        <div style={{ display: "flex", flexWrap: "wrap", gap: "var(--space-2)", alignItems: "center", padding: "var(--space-2)" }}>
          <PersonaFilterSelect
            value={effectivePersona}
            onChange={choosePersona}
            allLabel={texts.allPersonas}
            aria-label={t.tagInsights.personaFilterLabel}
          />
          <input
            className="text-input"
            type="search"
            placeholder={texts.searchPlaceholder}
            title={texts.searchPlaceholder}
            aria-label={texts.searchLabel}
            value={search}
            style={{ flex: "1 1 140px", minWidth: 140, order: 1 }}
            onChange={(event) => setSearch(event.target.value)}
          />
          <button
            type="button"
            className="tag-insights-action"
            style={{ marginLeft: "auto" }}
            title={t.dataExport.exportTagsCsvTitle}
            aria-label={t.dataExport.exportTagsCsvTitle}
            disabled={dataExport.busy}
            onClick={() => void dataExport.exportTagInsights(personaId)}
          >
            <span aria-hidden>⤓</span> {t.dataExport.exportTagsCsv}
          </button>
        </div>
        <div role="group" aria-label={texts.sort} style={{ display: "flex", padding: "0 var(--space-2)" }}>
          {(
            [
              ["frequency", texts.sortFrequency],
              ["name", texts.sortName],
            ] as const
          ).map(([mode, label]) => (
            // Pressed, not disabled: the chosen sort keeps the focus and stays a Tab stop.
            <button key={mode} type="button" style={segment(sort === mode)} aria-pressed={sort === mode} onClick={() => setSort(mode)}>
              {label}
            </button>
          ))}
        </div>
        {/* A narrow list moves whole parts of this row to a second line, never part of a word. */}
        <div className="tag-insights-status">
          {catalog.length > 0 && <span aria-label={texts.tagCount}>{statusText(listed, searching, locale, t)}</span>}
          <span style={{ flex: 1 }} />
          <span className="tag-insights-status__part">
            <ToggleSwitch size="sm" label={texts.showRare} checked={showRare} onChange={setShowRare} />
            <span>{texts.showRare}</span>
          </span>
          <span className="tag-insights-status__part">
            <button type="button" className="tag-insights-link" onClick={() => setCollapsed(new Set(groups.map((g) => g.category)))}>
              {texts.collapseAll}
            </button>
            <span aria-hidden>·</span>
            <button type="button" className="tag-insights-link" onClick={() => setCollapsed(new Set())}>
              {texts.expandAll}
            </button>
          </span>
        </div>
        <div className="tag-insights-groups" style={{ flex: 1, overflowY: "auto", minHeight: 0 }}>
          {body}
        </div>
      </div>
      <div aria-label={t.tagInsights.resizeList} {...panel.separatorProps} />
      <div className="tag-insights-detail" style={{ flex: 1, minWidth: 0, overflowY: "auto", padding: "var(--space-4)" }}>
        {selected ? (
          <TagDetailPane entry={selected} personaId={personaId} translations={translations} onSelect={setSelectedKey} />
        ) : (
          <p className="tag-insights-empty">{texts.selectTag}</p>
        )}
      </div>
    </div>
  );
}
