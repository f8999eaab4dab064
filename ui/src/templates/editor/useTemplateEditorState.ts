// The state of the template editor's open template: its fields as typed, the dialogs it holds, what
// it derives for the output and the category rows, and the handlers that save each change at once.
// One template's saves leave one after another so the last edit is what stays.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from "react";
import { interpolate, useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { failureMessage, useShake, useToastActions } from "../../shell";
import { useShowInlineTranslation } from "../../translation/queries";
import { useBasketItems } from "../basket/promptBasketContext";
import { useCategoryRowLabels } from "../basket/chips/chipLooks";
import { writeClipboard } from "../basket/chips/tagCopyMenu";
import { useDataExport } from "../dataExport";
import { effectiveFolderId } from "../logic/folderTree";
import {
  OTHER_CATEGORY,
  compileDisplayTags,
  compilePrompt,
  extractVariableNames,
  groupByCategory,
  isVariableSlot,
  sortGroupsByPriority,
  type CategoryGroup,
  type LoadMode,
  type WordJoiner,
} from "../logic/promptTemplateLogic";
import {
  useDeletePromptTemplate,
  useMovePromptTemplate,
  useSetPromptTemplatePersona,
  useQueuedTemplateSave,
  useTemplateTree,
} from "../queries";
import {
  appendPastedTags,
  editorTagsFromTemplate,
  insertAfterCategory,
  sortTagsByPriority,
  templateTagsFromEditor,
  type EditorTag,
} from "./editorLogic";
import { useTemplateLoader } from "./templateLoader";

const COPIED_MS = 1500;

/** "Copied!" for a moment under one key at a time. */
function useCopiedFlag() {
  const [copied, setCopied] = useState<string | null>(null);
  useEffect(() => {
    if (copied === null) return;
    const timer = setTimeout(() => setCopied(null), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = useCallback(async (key: string, text: string) => {
    if (await writeClipboard(text)) setCopied(key);
  }, []);
  return { copied, copy };
}

export type TemplateEditorState = ReturnType<typeof useTemplateEditorState>;

export function useTemplateEditorState(template: PromptTemplate, onDeleted: () => void) {
  const texts = useT();
  const t = texts.promptTemplates;
  const editor = texts.templateEditor;
  const { showToast } = useToastActions();
  const move = useMovePromptTemplate();
  const setPersona = useSetPromptTemplatePersona();
  const remove = useDeletePromptTemplate();
  const { tree } = useTemplateTree();
  const exporter = useDataExport();
  const basket = useBasketItems();
  const loader = useTemplateLoader();
  const showTranslation = useShowInlineTranslation();
  const { copied, copy } = useCopiedFlag();

  const [title, setTitle] = useState(template.title);
  const [note, setNote] = useState(template.description ?? "");
  const [tags, setTags] = useState<EditorTag[]>(() => editorTagsFromTemplate(template.tags));
  const [extraCategories, setExtraCategories] = useState<string[]>([]);
  const [joiner, setJoiner] = useState<WordJoiner>("space");
  const [autoEditId, setAutoEditId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<"paste" | "delete" | "load" | null>(null);
  const [newCategory, setNewCategory] = useState<string | null>(null);
  const titleShake = useShake<HTMLTextAreaElement>();

  const saveFailed = useCallback(
    (error: unknown) => showToast(failureMessage(texts, error, t.saveFailed), "error"),
    [showToast, texts, t.saveFailed],
  );
  const save = useQueuedTemplateSave(template.id, saveFailed);
  const commitTags = useCallback(
    (next: EditorTag[]) => {
      setTags(next);
      const stored = templateTagsFromEditor(next);
      save({ title: null, description: null, tags: stored, variables: extractVariableNames(stored) });
    },
    [save],
  );

  const titleRef = titleShake.ref;
  useLayoutEffect(() => {
    const area = titleRef.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${area.scrollHeight}px`;
  }, [title, titleRef]);

  const commitTitle = () => {
    const trimmed = title.trim();
    if (trimmed === "") {
      setTitle(template.title);
      titleShake.trigger();
      return;
    }
    setTitle(trimmed);
    if (trimmed !== template.title) save({ title: trimmed, description: null, tags: null, variables: null });
  };

  const commitNote = () => {
    const trimmed = note.trim();
    if (trimmed === "") {
      setNote(template.description ?? "");
      return;
    }
    setNote(trimmed);
    if (trimmed !== (template.description ?? "")) save({ title: null, description: trimmed, tags: null, variables: null });
  };

  const ordered = useMemo(() => sortTagsByPriority(tags), [tags]);
  const outputTags = useMemo(
    () =>
      compileDisplayTags(
        ordered.map((tag) => ({
          text: tag.text,
          isActive: true,
          translation: tag.translation ?? null,
          isVariable: isVariableSlot(tag.text),
          isFilled: false,
        })),
        joiner,
      ),
    [ordered, joiner],
  );

  const groups = useMemo(() => {
    const found = groupByCategory(tags);
    const shown = new Set(found.map((group) => group.category));
    const extras: CategoryGroup<EditorTag>[] = extraCategories
      .filter((name) => !shown.has(name))
      .map((category) => ({ category, items: [] }));
    return sortGroupsByPriority([...found, ...extras]);
  }, [tags, extraCategories]);

  const rowLabel = useCategoryRowLabels();

  const addToRow = (category: string, text: string) => {
    const tag: EditorTag = { id: crypto.randomUUID(), text };
    if (category !== OTHER_CATEGORY) tag.category = category;
    commitTags(insertAfterCategory(tags, tag));
    setAutoEditId(tag.id);
  };

  const addCategory = (typed: string) => {
    setNewCategory(null);
    const name = typed.trim();
    if (name === "") return;
    const folded = name.toLowerCase();
    const taken = [OTHER_CATEGORY, ...groups.map((group) => group.category), ...extraCategories].some(
      (key) => key.toLowerCase() === folded,
    );
    if (!taken) setExtraCategories((current) => [...current, name]);
  };

  const removeCategory = (category: string) => setExtraCategories((current) => current.filter((name) => name !== category));

  const folderId = effectiveFolderId(template, tree);
  const moveToFolder = (next: string | null) => {
    if (next === folderId) return;
    move
      .mutateAsync({ id: template.id, folderId: next })
      .catch((error: unknown) => showToast(failureMessage(texts, error, t.moveFailed), "error"));
  };

  const changePersona = (personaId: string | null) =>
    setPersona
      .mutateAsync({ id: template.id, personaId })
      .catch((error: unknown) => showToast(failureMessage(texts, error, t.personaSaveFailed), "error"));

  const copyAll = () =>
    void copy(
      "all",
      compilePrompt(
        ordered.map((tag) => ({ text: tag.text, isActive: true })),
        joiner,
      ),
    );

  const copyRow = (group: CategoryGroup<EditorTag>) =>
    void copy(
      `row:${group.category}`,
      compilePrompt(
        group.items.map((tag) => ({ text: tag.text, isActive: true })),
        joiner,
      ),
    );

  const openAddToBasket = () => {
    if (basket.items.length === 0) loader.requestLoad(template, "append");
    else setDialog("load");
  };

  const closeDialog = () => setDialog(null);

  const addPastedTags = (text: string) => {
    setDialog(null);
    const result = appendPastedTags(tags, text);
    if (result.added === 0) return;
    commitTags(result.tags);
    showToast(interpolate(t.tagsAdded, { count: result.added }), "success");
  };

  const confirmDelete = () =>
    remove.mutateAsync(template.id).then(
      () => {
        showToast(interpolate(t.templateDeleted, { title: template.title }), "info");
        setDialog(null);
        onDeleted();
      },
      (error: unknown) => showToast(failureMessage(texts, error, t.deleteFailed), "error"),
    );

  const loadIntoBasket = (mode: LoadMode) => {
    setDialog(null);
    loader.requestLoad(template, mode);
  };

  return {
    template,
    texts,
    t,
    editor,
    tree,
    exporter,
    loader,
    remove,
    showTranslation,
    copied,
    copy,
    title,
    setTitle,
    note,
    setNote,
    tags,
    setTags,
    joiner,
    setJoiner,
    autoEditId,
    setAutoEditId,
    dialog,
    setDialog,
    newCategory,
    setNewCategory,
    titleShake,
    commitTags,
    commitTitle,
    commitNote,
    outputTags,
    groups,
    rowLabel,
    addToRow,
    addCategory,
    removeCategory,
    folderId,
    moveToFolder,
    changePersona,
    copyAll,
    copyRow,
    openAddToBasket,
    closeDialog,
    addPastedTags,
    confirmDelete,
    loadIntoBasket,
  };
}
