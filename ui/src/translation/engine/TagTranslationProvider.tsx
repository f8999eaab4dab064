import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { isBusyTask, useDecomposeQueue } from "../../library/analysisQueue";
import { APP_SETTINGS, readAppSetting, useAppSetting } from "../../shell";
import { logTokenUsage } from "../../usage/logTokenUsage";
import {
  BackgroundTranslationContext,
  TagTranslationsContext,
  useTargetLanguage,
  type BackgroundTranslation,
  type TagTranslations,
} from "../queries";
import { mergeDemoTranslations } from "../tagTranslations";
import { onTranslationsChanged } from "../translationEvents";
import { TagTranslationBook } from "./tagTranslationBook";

const trimmedOrNull = (value: string | null | undefined) => value?.trim() || null;

/** Holds the translation map of the target language and runs the one background engine. */
export function TagTranslationProvider({ children }: { children?: ReactNode }) {
  const queryClient = useQueryClient();
  const [book] = useState(
    () =>
      new TagTranslationBook({
        readEnabled: () => readAppSetting(APP_SETTINGS.enableLocalTranslation),
        isServerReachable: async () => (await import("./translationCall")).isTranslationServerReachable(),
        resolveModel: async (model) => (await import("./translationCall")).resolveTranslationModel(model),
        logUsage: (log) => logTokenUsage(queryClient, log),
      }),
  );
  const language = useTargetLanguage();
  const enabled = useAppSetting(APP_SETTINGS.enableLocalTranslation).data === "true";
  const engineKind = useAppSetting(APP_SETTINGS.translationProvider).data === "custom" ? "custom" : "ollama";
  const ollamaModel = trimmedOrNull(useAppSetting(APP_SETTINGS.ollamaTranslationModel).data);
  const customModel = trimmedOrNull(useAppSetting(APP_SETTINGS.translationCustomModel).data);
  const model = engineKind === "custom" ? customModel : ollamaModel;
  const { tasks, lastDecomposedTags } = useDecomposeQueue();
  const visionBusy = useMemo(() => Object.values(tasks).some(isBusyTask), [tasks]);

  useEffect(() => {
    book.queue.start();
    const removeListener = onTranslationsChanged(() => void book.reloadAfterSync());
    return () => {
      removeListener();
      book.dispose();
    };
  }, [book]);

  useEffect(() => {
    if (language !== null) book.setLanguage(language);
    book.queue.configure({ enabled, model, language: language === "en" ? null : language });
  }, [book, enabled, model, language]);

  useEffect(() => book.queue.setVisionBusy(visionBusy), [book, visionBusy]);

  useEffect(() => {
    if (!lastDecomposedTags) return;
    book.queue.notifyNewTags();
    void book.reconcile(lastDecomposedTags.tags);
  }, [book, lastDecomposedTags]);

  const map = useSyncExternalStore(book.subscribe, book.getTranslations);
  const state = useSyncExternalStore(book.queue.subscribe, book.queue.getState);
  const translations = useMemo(() => (language && language !== "en" ? mergeDemoTranslations(map, language) : map), [map, language]);

  const tagTranslations = useMemo<TagTranslations>(
    () => ({
      translations,
      reconcileTranslations: (tags) => book.reconcile(tags),
      saveManualTranslation: (key, text) => book.saveManualTranslation(key, text),
      resetTranslation: (key) => book.resetTranslation(key),
      revertManualTranslation: (key) => book.revertManualTranslation(key),
    }),
    [book, translations],
  );
  const background = useMemo<BackgroundTranslation>(
    () => ({
      state,
      pause: () => book.queue.pause(),
      resume: () => book.queue.resume(),
      refresh: () => book.queue.refresh(),
      retryFailed: () => book.queue.retryFailed(),
    }),
    [book, state],
  );

  return (
    <TagTranslationsContext.Provider value={tagTranslations}>
      <BackgroundTranslationContext.Provider value={background}>{children}</BackgroundTranslationContext.Provider>
    </TagTranslationsContext.Provider>
  );
}
