// The right pane of the Template Studio: edits the selected template in place. Every change is
// saved at once; one template's saves leave one after another so the last edit is what stays.
import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from "react";
import { interpolate, useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { failureMessage, useShake, useToastActions } from "../../shell";
import { useShowInlineTranslation } from "../../translation/queries";
import { useBasketItems } from "../basket/promptBasketContext";
import { CategoryDot } from "../basket/chips/CategoryDot";
import { CategoryDragArea } from "../basket/drag/CategoryDragArea";
import { CategoryRowDrop } from "../basket/drag/CategoryRowDrop";
import { PromptOutputList } from "../basket/output/PromptOutputList";
import { useCategoryRowLabels } from "../basket/chips/chipLooks";
import { WordJoinerSelect } from "../basket/output/WordJoinerSelect";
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
  type WordJoiner,
} from "../logic/promptTemplateLogic";
import {
  useDeletePromptTemplate,
  useMovePromptTemplate,
  useSetPromptTemplatePersona,
  useQueuedTemplateSave,
  useTemplateTree,
} from "../queries";
import { FolderPickerField } from "../studio/FolderTreePicker";
import { PersonaSelect } from "../studio/PersonaSelect";
import { localTimestamp } from "../studio/studioFormat";
import {
  appendPastedTags,
  editorTagsFromTemplate,
  insertAfterCategory,
  sortTagsByPriority,
  templateTagsFromEditor,
  type EditorTag,
} from "./editorLogic";
import { DeleteTemplateDialog, PasteTagsDialog } from "./editorDialogs";
import { FillVariablesDialog, LoadChoiceDialog, useTemplateLoader } from "./templateLoader";
import { TemplateTagChip } from "./TemplateTagChip";
import "./editor.css";

const COPIED_MS = 1500;

export interface TemplateEditorProps {
  templateId: string | null;
  templates: readonly PromptTemplate[] | undefined;
  onDeleted: () => void;
  onPasteAsText: () => void;
}

export function TemplateEditor({ templateId, templates, onDeleted, onPasteAsText }: TemplateEditorProps) {
  const t = useT().promptTemplates;
  const template = templateId !== null ? templates?.find((entry) => entry.id === templateId) : undefined;
  if (!template) {
    return (
      <div className="template-empty-selection">
        <p className="template-empty-title">{t.emptySelection}</p>
        <p className="studio-secondary-text">{t.emptySelectionHint}</p>
        <button type="button" className="studio-button" title={t.pasteAsTextTitle} onClick={onPasteAsText}>
          {t.pasteAsText}
        </button>
      </div>
    );
  }
  // A new key per template: every field starts again from the stored template, and only then.
  return <EditorBody key={template.id} template={template} onDeleted={onDeleted} />;
}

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

function EditorBody({ template, onDeleted }: { template: PromptTemplate; onDeleted: () => void }) {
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

  const folderId = effectiveFolderId(template, tree);
  const openAddToBasket = () => {
    if (basket.items.length === 0) loader.requestLoad(template, "append");
    else setDialog("load");
  };

  return (
    <div className="template-editor">
      <div className="template-editor-scroll">
        {/* The field grows with its text, measured by a hidden copy of it: a long title is never cut at the edge. */}
        <div className="template-title-grow" data-value={title}>
          <textarea
            ref={titleShake.ref}
            className="template-title-field"
            rows={1}
            aria-label={texts.templateEditor.titleLabel}
            aria-invalid={titleShake.invalid || undefined}
            data-invalid={titleShake.invalid || undefined}
            value={title}
            onChange={(event) => {
              setTitle(event.target.value.replace(/\n/g, ""));
              titleShake.clear();
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                event.preventDefault();
                event.currentTarget.blur();
              }
            }}
            onBlur={commitTitle}
          />
        </div>
        <textarea
          className="template-note-field"
          rows={2}
          aria-label={texts.templateEditor.noteLabel}
          placeholder={t.notePlaceholder}
          value={note}
          onChange={(event) => setNote(event.target.value)}
          onBlur={commitNote}
        />

        <div className="template-info-grid">
          <span className="template-info-label">{t.locationLabel}</span>
          <FolderPickerField
            tree={tree}
            value={folderId}
            onChange={(next) => {
              if (next === folderId) return;
              move
                .mutateAsync({ id: template.id, folderId: next })
                .catch((error: unknown) => showToast(failureMessage(texts, error, t.moveFailed), "error"));
            }}
          />
          <span className="template-info-label">{t.personaLabel}</span>
          <PersonaSelect
            value={template.personaId}
            onChange={(personaId) =>
              setPersona
                .mutateAsync({ id: template.id, personaId })
                .catch((error: unknown) => showToast(failureMessage(texts, error, t.personaSaveFailed), "error"))
            }
          />
          <span className="template-info-label">{t.createdLabel}</span>
          <span>{localTimestamp(template.createdAt)}</span>
          <span className="template-info-label">{t.updatedLabel}</span>
          <span>{localTimestamp(template.updatedAt)}</span>
        </div>

        <div className="dock-output">
          <div className="dock-output-toolbar">
            <span className="dock-output-label">{texts.basket.output}</span>
            <button type="button" className="link-button" title={t.pasteIntoTemplateTitle} onClick={() => setDialog("paste")}>
              {t.pasteAsText}
            </button>
          </div>
          <PromptOutputList tags={outputTags} showTranslation={showTranslation} emptyMessage={t.outputEmpty} variableVariant="text" />
        </div>

        <div className="template-editor-toolbar">
          <WordJoinerSelect value={joiner} onChange={setJoiner} />
          <button
            type="button"
            className="studio-button"
            disabled={tags.length === 0}
            onClick={() =>
              void copy(
                "all",
                compilePrompt(
                  ordered.map((tag) => ({ text: tag.text, isActive: true })),
                  joiner,
                ),
              )
            }
          >
            {copied === "all" ? texts.basket.copied : editor.copyAll}
          </button>
          <button
            type="button"
            className="studio-button"
            title={texts.dataExport.exportTemplateTitle}
            aria-label={texts.dataExport.exportTemplateTitle}
            disabled={exporter.busy}
            onClick={() => void exporter.exportTemplates(template.id)}
          >
            <svg width={14} height={14} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden>
              <path d="M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13h10" />
            </svg>
            {texts.dataExport.exportTemplate}
          </button>
          <span style={{ flex: "1 1 auto" }} />
          <button type="button" className="studio-button accent-glass-button" disabled={tags.length === 0} onClick={openAddToBasket}>
            {t.loadIntoBasket}
          </button>
        </div>

        <CategoryDragArea
          items={tags}
          onLiveChange={setTags}
          onDrop={(next) => commitTags(next)}
          onCancel={setTags}
          renderOverlay={(tag) => <TemplateTagChip tag={tag} overlay />}
        >
          <div className="category-rows editor-cat-rows">
            {groups.map((group) => {
              const full = rowLabel.full(group.category);
              const isExtraEmpty = group.items.length === 0;
              return (
                <div key={group.category} className="editor-cat-row" data-testid={`template-row-${group.category}`}>
                  <div className="editor-cat-row-header">
                    <span className="category-row-label" title={full}>
                      <CategoryDot category={group.category === OTHER_CATEGORY ? null : group.category} />
                      {rowLabel.short(group.category)}
                    </span>
                    <span style={{ flex: "1 1 auto" }} />
                    <button
                      type="button"
                      className="dock-small-button"
                      disabled={isExtraEmpty}
                      onClick={() =>
                        void copy(
                          `row:${group.category}`,
                          compilePrompt(
                            group.items.map((tag) => ({ text: tag.text, isActive: true })),
                            joiner,
                          ),
                        )
                      }
                    >
                      {copied === `row:${group.category}` ? texts.basket.copied : texts.basket.copy}
                    </button>
                    <button
                      type="button"
                      className="dock-small-button"
                      title={interpolate(editor.addVariableTitle, { category: full })}
                      onClick={() => addToRow(group.category, "{variable}")}
                    >
                      {texts.basket.addVariable}
                    </button>
                    <button
                      type="button"
                      className="dock-small-button"
                      title={interpolate(editor.addTagTitle, { category: full })}
                      onClick={() => addToRow(group.category, "")}
                    >
                      {texts.basket.addTag}
                    </button>
                    {isExtraEmpty && (
                      <button
                        type="button"
                        className="dock-small-button"
                        title={interpolate(editor.removeCategory, { category: full })}
                        aria-label={interpolate(editor.removeCategory, { category: full })}
                        onClick={() => setExtraCategories((current) => current.filter((name) => name !== group.category))}
                      >
                        ✕
                      </button>
                    )}
                  </div>
                  <CategoryRowDrop
                    category={group.category}
                    items={group.items}
                    className="category-row-chips editor-cat-row-chips"
                    renderChip={(tag) => (
                      <TemplateTagChip
                        tag={tag}
                        autoEdit={autoEditId === tag.id}
                        onAutoEditConsumed={() => setAutoEditId(null)}
                        copied={copied === `tag:${tag.id}`}
                        onCopy={() => void copy(`tag:${tag.id}`, tag.text)}
                        onCommitText={(text) => commitTags(tags.map((entry) => (entry.id === tag.id ? { ...entry, text } : entry)))}
                        onRemove={() => commitTags(tags.filter((entry) => entry.id !== tag.id))}
                      />
                    )}
                  />
                </div>
              );
            })}
          </div>
        </CategoryDragArea>

        {tags.length === 0 && <p className="studio-secondary-text">{t.noTags}</p>}

        <div className="template-editor-add-row">
          <button type="button" className="studio-button" onClick={() => addToRow(OTHER_CATEGORY, "{variable}")}>
            {editor.addUncategorizedVariable}
          </button>
          {newCategory === null ? (
            <button type="button" className="studio-button" onClick={() => setNewCategory("")}>
              {editor.newCategory}
            </button>
          ) : (
            <input
              className="text-input"
              style={{ width: 140 }}
              autoFocus
              aria-label={editor.newCategoryLabel}
              placeholder={t.newCategoryPlaceholder}
              value={newCategory}
              onChange={(event) => setNewCategory(event.target.value)}
              onBlur={() => addCategory(newCategory)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                  event.preventDefault();
                  addCategory(newCategory);
                } else if (event.key === "Escape") {
                  event.preventDefault();
                  setNewCategory(null);
                }
              }}
            />
          )}
        </div>
      </div>

      <div className="template-editor-footer">
        <button
          type="button"
          className="studio-button"
          title={t.deleteTemplate}
          aria-label={t.deleteTemplate}
          onClick={() => setDialog("delete")}
        >
          <svg width={14} height={14} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden>
            <path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5" />
          </svg>
        </button>
      </div>

      {dialog === "paste" && (
        <PasteTagsDialog
          onClose={() => setDialog(null)}
          onAdd={(text) => {
            setDialog(null);
            const result = appendPastedTags(tags, text);
            if (result.added === 0) return;
            commitTags(result.tags);
            showToast(interpolate(t.tagsAdded, { count: result.added }), "success");
          }}
        />
      )}
      {dialog === "delete" && (
        <DeleteTemplateDialog
          title={template.title}
          pending={remove.isPending}
          onCancel={() => setDialog(null)}
          onConfirm={() =>
            remove.mutateAsync(template.id).then(
              () => {
                showToast(interpolate(t.templateDeleted, { title: template.title }), "info");
                setDialog(null);
                onDeleted();
              },
              (error: unknown) => showToast(failureMessage(texts, error, t.deleteFailed), "error"),
            )
          }
        />
      )}
      {dialog === "load" && (
        <LoadChoiceDialog
          onCancel={() => setDialog(null)}
          onOverwrite={() => {
            setDialog(null);
            loader.requestLoad(template, "overwrite");
          }}
          onAppend={() => {
            setDialog(null);
            loader.requestLoad(template, "append");
          }}
        />
      )}
      {loader.pendingTemplate && (
        <FillVariablesDialog
          template={loader.pendingTemplate}
          onConfirm={loader.confirmSubstitution}
          onCancel={loader.cancelSubstitution}
        />
      )}
    </div>
  );
}
