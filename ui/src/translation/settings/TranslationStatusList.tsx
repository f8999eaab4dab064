import { keepPreviousData, useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
import { MAX_TAG_CHARS } from "../../analysis/parseChunkKeywords";
import { commands, unwrapCommandResult, type TagTranslationStatusRow } from "../../ipc";
import { interpolate, useI18n } from "../../i18n";
import { SettingsCard } from "../../shell";
import { typedTranslationProblem } from "../engine/tagTranslationBook";
import { TAG_TRANSLATION_STATUS_SCOPE, useBackgroundTranslation, useTagTranslations } from "../queries";
import {
  displayedRows,
  EMPTY_VIEW,
  manualOverride,
  PENDING_OVERRIDE,
  takeFetchedRows,
  withOverride,
  type StatusListView,
  type StatusOverride,
} from "./statusListView";
import { STATUS_PAGE_SIZE, statusPageRange } from "./translationModels";

const SEARCH_DELAY_MS = 250;

/** Every tag of the library with its translation in the target language, 50 to a page. */
export function TranslationStatusList({ language }: { language: string }) {
  const { t, locale } = useI18n();
  const texts = t.translationSettings.tagList;
  const { state } = useBackgroundTranslation();
  const translations = useTagTranslations();
  // A fresh object per keystroke: every change of the field counts, even one the trim undoes.
  const [typed, setTyped] = useState<{ text: string } | null>(null);
  const [search, setSearch] = useState("");
  const [page, setPage] = useState(0);
  const [view, setView] = useState<StatusListView>(EMPTY_VIEW);
  const [editing, setEditing] = useState<{ tagKey: string; text: string } | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [errors, setErrors] = useState<ReadonlyMap<string, string>>(new Map());

  useEffect(() => {
    if (typed === null) return;
    const timer = setTimeout(() => {
      setSearch(typed.text.trim());
      setPage(0);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  // A new language, search or page starts a new view.
  useEffect(() => {
    setView(EMPTY_VIEW);
    setEditing(null);
    setErrors(new Map());
  }, [language, search, page]);

  const processing = state.currentBatch;
  const query = useQuery({
    queryKey: [TAG_TRANSLATION_STATUS_SCOPE, language, search, page, processing.join("\n"), state.lastBatch?.seq ?? 0],
    queryFn: async () =>
      unwrapCommandResult(
        await commands.listTagTranslationStatus(language, search, [...processing], page * STATUS_PAGE_SIZE, STATUS_PAGE_SIZE),
      ),
    placeholderData: keepPreviousData,
  });
  const fetched = useMemo(() => query.data?.rows ?? [], [query.data]);
  const total = query.data?.total ?? 0;
  const range = statusPageRange(total, page);

  useEffect(() => {
    if (!query.isPlaceholderData && query.data) setView((current) => takeFetchedRows(current, query.data.rows));
  }, [query.data, query.isPlaceholderData]);

  // A list that shrank below the page shown goes back to its last page.
  useEffect(() => {
    if (query.data && !query.isPlaceholderData && range.page !== page) setPage(range.page);
  }, [query.data, query.isPlaceholderData, range.page, page]);

  const rows = displayedRows(view, fetched);
  const givenUp = useMemo(() => new Set(state.givenUp), [state.givenUp]);

  const change = async (row: TagTranslationStatusRow, run: () => Promise<StatusOverride | null>) => {
    setBusy(row.tagKey);
    setErrors((current) => {
      const next = new Map(current);
      next.delete(row.tagKey);
      return next;
    });
    try {
      const override = await run();
      setEditing(null);
      if (override) setView((current) => withOverride(current, rows, row.tagKey, override));
    } catch (error) {
      console.error("Failed to update a tag translation:", error);
      setErrors((current) => new Map(current).set(row.tagKey, texts.saveError));
    } finally {
      setBusy(null);
    }
  };
  const save = (row: TagTranslationStatusRow, text: string) =>
    change(row, async () => {
      await translations.saveManualTranslation(row.tagKey, text);
      return manualOverride(row, text);
    });
  const revert = (row: TagTranslationStatusRow) =>
    change(row, async () => {
      const restored = await translations.revertManualTranslation(row.tagKey);
      return restored ? { ...restored, status: "completed", previousText: null } : null;
    });
  const reset = (row: TagTranslationStatusRow) =>
    change(row, async () => {
      await translations.resetTranslation(row.tagKey);
      return PENDING_OVERRIDE;
    });

  const sourceLabel = (source: string | null) =>
    source === "manual"
      ? texts.sourceManual
      : source === "local_llm"
        ? texts.sourceLocal
        : source === "cloud"
          ? texts.sourceCloud
          : source === "dictionary"
            ? texts.sourceDictionary
            : (source ?? "");

  return (
    <SettingsCard>
      <div className="translation-list-head">
        <h2 className="translation-section-title">{texts.title}</h2>
        <input
          className="text-input translation-list-search"
          type="search"
          aria-label={texts.searchPlaceholder}
          placeholder={texts.searchPlaceholder}
          value={typed?.text ?? ""}
          onChange={(event) => setTyped({ text: event.target.value })}
        />
      </div>
      <table className="translation-table">
        <thead>
          <tr>
            <th scope="col">{texts.columnTag}</th>
            <th scope="col">{texts.columnTranslation}</th>
            <th scope="col" aria-label="" />
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const isEditing = editing?.tagKey === row.tagKey;
            const problem = isEditing ? typedTranslationProblem(editing.text) : null;
            const savable = isEditing && problem === null;
            const isBusy = busy === row.tagKey;
            const error = errors.get(row.tagKey);
            return (
              <tr key={row.tagKey} data-tag={row.tagKey}>
                <td className="translation-table-tag" title={row.tagEn}>
                  {row.tagEn}
                </td>
                <td>
                  {isEditing ? (
                    <input
                      className="text-input"
                      autoFocus
                      disabled={isBusy}
                      aria-label={interpolate(texts.editLabel, { tag: row.tagEn })}
                      placeholder={texts.editPlaceholder}
                      value={editing.text}
                      onChange={(event) => setEditing({ tagKey: row.tagKey, text: event.target.value })}
                      onKeyDown={(event) => {
                        if (event.key === "Enter" && savable) void save(row, editing.text);
                        if (event.key === "Escape") setEditing(null);
                      }}
                    />
                  ) : row.status === "processing" ? (
                    <span className="translation-muted">{texts.statusProcessing}</span>
                  ) : row.status === "pending" && givenUp.has(row.tagKey) ? (
                    <span className="translation-given-up">{texts.statusGivenUp}</span>
                  ) : row.status === "pending" ? (
                    <span className="translation-muted">{texts.statusPending}</span>
                  ) : (
                    <span
                      className="translation-table-text"
                      title={texts.editHint}
                      onDoubleClick={() => setEditing({ tagKey: row.tagKey, text: row.translatedText ?? "" })}
                    >
                      {row.translatedText}
                      <span className="translation-badge" data-tone={row.source === "manual" ? "accent" : "muted"}>
                        {sourceLabel(row.source)}
                      </span>
                    </span>
                  )}
                  {problem === "tooLong" && (
                    <p className="translation-problem" role="alert">
                      {interpolate(texts.tooLong, { max: String(MAX_TAG_CHARS) })}
                    </p>
                  )}
                  {error && (
                    <p className="translation-problem" role="alert">
                      {error}
                    </p>
                  )}
                </td>
                <td className="translation-table-actions">
                  {isEditing ? (
                    <>
                      <button
                        type="button"
                        className="translation-button"
                        data-primary="true"
                        disabled={isBusy || !savable}
                        onClick={() => void save(row, editing.text)}
                      >
                        {texts.save}
                      </button>
                      <button type="button" className="translation-button" disabled={isBusy} onClick={() => setEditing(null)}>
                        {texts.cancel}
                      </button>
                    </>
                  ) : row.status === "processing" ? null : (
                    <>
                      <button
                        type="button"
                        className="translation-button"
                        disabled={isBusy}
                        onClick={() => setEditing({ tagKey: row.tagKey, text: row.translatedText ?? "" })}
                      >
                        {texts.edit}
                      </button>
                      {row.source === "manual" && row.previousText && (
                        <button
                          type="button"
                          className="translation-button"
                          disabled={isBusy}
                          title={interpolate(texts.revertTitle, { text: row.previousText })}
                          onClick={() => void revert(row)}
                        >
                          {texts.revert}
                        </button>
                      )}
                      {row.source === "manual" && (
                        <button type="button" className="translation-button" disabled={isBusy} onClick={() => void reset(row)}>
                          {texts.resetToAi}
                        </button>
                      )}
                    </>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {!query.isLoading && rows.length === 0 && (
        <p className="translation-muted translation-empty">{search ? texts.noResults : texts.empty}</p>
      )}
      {total > 0 && (
        <div className="translation-list-footer">
          <span>
            {interpolate(texts.pageInfo, {
              from: range.from.toLocaleString(locale),
              to: range.to.toLocaleString(locale),
              total: total.toLocaleString(locale),
            })}
          </span>
          <button type="button" className="translation-button" disabled={range.page === 0} onClick={() => setPage(range.page - 1)}>
            {texts.previous}
          </button>
          <button
            type="button"
            className="translation-button"
            disabled={range.page >= range.pages - 1}
            onClick={() => setPage(range.page + 1)}
          >
            {texts.next}
          </button>
        </div>
      )}
    </SettingsCard>
  );
}
