// The Template Studio's left panel: toolbar, persona filter and search, sort, and the folder tree
// (or the search results) as a windowed list whose template rows drag into folders.
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  pointerWithin,
  useDroppable,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
  type DragOverEvent,
  type DragStartEvent,
} from "@dnd-kit/core";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { interpolate, useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { usePersonas } from "../../library/queries";
import { SearchIcon, WindowedList, failureMessage, useToastActions } from "../../shell";
import { useDataExport } from "../dataExport";
import {
  PERSONA_FILTER_ALL,
  effectiveFolderId,
  filterAndSortTemplates,
  filterTreeByTemplates,
  flattenVisibleTree,
  folderAncestry,
  folderPath,
  resolvePersonaFilter,
  searchFolders,
  subtreeTemplateCount,
  templateMatchesPersonaFilter,
  treeTemplates,
  type FolderNode,
  type FolderTree,
  type TemplateSort,
} from "../logic/folderTree";
import { useMovePromptTemplate } from "../queries";
import { FolderNameDialog, FolderSettingsDialog } from "./FolderDialogs";
import { FolderRow } from "./FolderRow";
import { DownloadIcon, FolderIcon } from "./icons";
import type { DropData } from "./listRows";
import { PersonaFilterSelect } from "./PersonaFilterSelect";
import { TemplateRow } from "./TemplateRow";

const FOLDER_ROW_HEIGHT = 32;
const TEMPLATE_ROW_HEIGHT = 62;
const SEARCH_FOLDER_ROW_HEIGHT = 46;
const OVERSCAN_PX = 400;
const LIST_AREA = "list-area";
const ROOT_ZONE = "root-zone";

type Row =
  | { kind: "folder"; node: FolderNode; depth: number; expanded: boolean }
  | { kind: "template"; template: PromptTemplate; depth: number }
  | { kind: "search-folder"; node: FolderNode }
  | { kind: "search-template"; template: PromptTemplate };

const rowHeight = (row: Row) =>
  row.kind === "folder" ? FOLDER_ROW_HEIGHT : row.kind === "search-folder" ? SEARCH_FOLDER_ROW_HEIGHT : TEMPLATE_ROW_HEIGHT;
const rowKey = (row: Row) => (row.kind === "folder" || row.kind === "search-folder" ? `f:${row.node.folder.id}` : `t:${row.template.id}`);

// The targets under the pointer; the list's own area only when no row or zone is there too.
const collision: CollisionDetection = (args) => {
  const hits = pointerWithin(args);
  const rows = hits.filter((hit) => hit.id !== LIST_AREA);
  return rows.length > 0 ? rows : hits;
};

export interface TemplateListPanelProps {
  tree: FolderTree;
  isLoading: boolean;
  loadError: Error | null;
  sort: TemplateSort;
  onSortChange: (sort: TemplateSort) => void;
  selectedTemplateId: string | null;
  onSelectTemplate: (id: string) => void;
  onNewTemplate: () => void;
}

export function TemplateListPanel(props: TemplateListPanelProps) {
  const { tree, isLoading, loadError, sort, onSortChange, selectedTemplateId, onSelectTemplate, onNewTemplate } = props;
  const allTexts = useT();
  const t = allTexts.promptTemplates;
  const exportTexts = allTexts.dataExport;
  const { showToast } = useToastActions();
  const personas = usePersonas();
  const movePromptTemplate = useMovePromptTemplate();
  const dataExport = useDataExport();

  const [selectedFolderId, setSelectedFolderId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const [search, setSearch] = useState("");
  const [personaFilter, setPersonaFilter] = useState(PERSONA_FILTER_ALL);
  const [dialog, setDialog] = useState<{ kind: "new-folder"; parentId: string | null } | { kind: "settings"; folderId: string } | null>(
    null,
  );
  const [dragged, setDragged] = useState<PromptTemplate | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null | undefined>(undefined);
  const [focusFolderId, setFocusFolderId] = useState<string | null>(null);

  const knownPersonaIds = useMemo(() => new Set(personas.map((persona) => persona.id)), [personas]);
  const filter = resolvePersonaFilter(personaFilter, knownPersonaIds);
  const filteredTree = useMemo(
    () =>
      filter === PERSONA_FILTER_ALL
        ? tree
        : filterTreeByTemplates(tree, (entry) => templateMatchesPersonaFilter(entry.personaId, filter, knownPersonaIds)),
    [tree, filter, knownPersonaIds],
  );
  const searching = search.trim() !== "";
  const selectedFolder = selectedFolderId !== null && tree.nodes.has(selectedFolderId) ? selectedFolderId : null;

  const expand = (ids: Iterable<string>) =>
    setExpanded((current) => {
      const next = new Set(current);
      for (const id of ids) next.add(id);
      return next.size === current.size ? current : next;
    });

  // Every folder down to a newly selected template opens, once the template is in the tree.
  const expandedFor = useRef<string | null>(null);
  useEffect(() => {
    if (selectedTemplateId === null || expandedFor.current === selectedTemplateId) return;
    const template = treeTemplates(tree).find((entry) => entry.id === selectedTemplateId);
    if (!template) return;
    expandedFor.current = selectedTemplateId;
    expand(folderAncestry(effectiveFolderId(template, tree), tree).map((node) => node.folder.id));
  }, [selectedTemplateId, tree]);

  useEffect(() => {
    if (filter !== PERSONA_FILTER_ALL) expand(filteredTree.nodes.keys());
    // Only a change of the filter opens everything; later refetches keep what the user closed.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- see above
  }, [filter]);

  const rows = useMemo<Row[]>(() => {
    if (!searching) return flattenVisibleTree(filteredTree, expanded);
    const folders = searchFolders(search, filteredTree).map((node): Row => ({ kind: "search-folder", node }));
    const templates = filterAndSortTemplates(treeTemplates(filteredTree), search, sort).map((template): Row => ({
      kind: "search-template",
      template,
    }));
    return [...folders, ...templates];
  }, [searching, search, filteredTree, expanded, sort]);

  const libraryEmpty = tree.nodes.size === 0 && tree.rootTemplates.length === 0;
  let message: string | null = null;
  if (isLoading) message = t.loading;
  else if (searching && rows.length === 0) message = t.noSearchResults;
  else if (!searching && loadError) message = loadError.message;
  else if (!searching && libraryEmpty) message = t.noTemplatesYet;
  else if (!searching && filter !== PERSONA_FILTER_ALL && rows.length === 0) message = t.noPersonaMatches;

  const openFolderFromSearch = (node: FolderNode) => {
    setSearch("");
    setSelectedFolderId(node.folder.id);
    expand([...folderAncestry(node.folder.id, tree).map((entry) => entry.folder.id)]);
    setFocusFolderId(node.folder.id);
  };

  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  const onDragStart = (event: DragStartEvent) => {
    setDragged((event.active.data.current as { template: PromptTemplate }).template);
    setDropTarget(undefined);
  };
  const onDragOver = (event: DragOverEvent) => setDropTarget(event.over ? (event.over.data.current as DropData).target : undefined);
  const endDrag = () => {
    setDragged(null);
    setDropTarget(undefined);
  };
  const onDragEnd = async (event: DragEndEvent) => {
    const template = (event.active.data.current as { template: PromptTemplate }).template;
    const target = event.over ? (event.over.data.current as DropData).target : undefined;
    endDrag();
    if (target === undefined || target === effectiveFolderId(template, tree)) return;
    try {
      await movePromptTemplate.mutateAsync({ id: template.id, folderId: target });
      if (target !== null) expand([target]);
      showToast(interpolate(t.movedTemplate, { title: template.title, path: folderPath(target, tree) }), "info");
    } catch (error) {
      showToast(failureMessage(allTexts, error, t.moveFailed), "error");
    }
  };

  // Stable handlers, so rows that stay mounted while the list scrolls are not drawn again.
  const clearFocusRequest = useCallback(() => setFocusFolderId(null), []);
  const toggleFolder = useCallback((id: string) => {
    setSelectedFolderId(id);
    setExpanded((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);
  const openFolderSettings = useCallback((id: string) => {
    setSelectedFolderId(id);
    setDialog({ kind: "settings", folderId: id });
  }, []);
  const selectTemplateInTree = useCallback(
    (id: string) => {
      onSelectTemplate(id);
      setSelectedFolderId(null);
    },
    [onSelectTemplate],
  );

  const renderRow = (row: Row): ReactNode => {
    switch (row.kind) {
      case "folder":
        return (
          <FolderRow
            node={row.node}
            depth={row.depth}
            expanded={row.expanded}
            selected={row.node.folder.id === selectedFolder}
            highlighted={dragged !== null && dropTarget === row.node.folder.id}
            focusRequested={focusFolderId === row.node.folder.id}
            onFocused={clearFocusRequest}
            onToggle={toggleFolder}
            onSettings={openFolderSettings}
          />
        );
      case "template":
        return (
          <TemplateRow
            template={row.template}
            depth={row.depth}
            target={effectiveFolderId(row.template, tree)}
            selected={row.template.id === selectedTemplateId}
            onSelect={selectTemplateInTree}
          />
        );
      case "search-folder":
        return (
          <button
            type="button"
            className="template-search-folder"
            title={folderPath(row.node.folder.id, tree)}
            onClick={() => openFolderFromSearch(row.node)}
          >
            <FolderIcon />
            <span className="template-search-folder-text">
              <span className="template-row-name">{row.node.folder.name}</span>
              <span className="template-card-path">{folderPath(row.node.parentId, tree)}</span>
            </span>
            <span className="folder-count">{subtreeTemplateCount(row.node)}</span>
          </button>
        );
      case "search-template":
        return (
          <TemplateRow
            template={row.template}
            depth={0}
            target={effectiveFolderId(row.template, tree)}
            selected={row.template.id === selectedTemplateId}
            path={folderPath(effectiveFolderId(row.template, tree), tree)}
            onSelect={onSelectTemplate}
          />
        );
    }
  };

  return (
    <div className="template-list-panel">
      <div className="template-list-toolbar">
        <button type="button" className="studio-button accent-glass-button" onClick={onNewTemplate}>
          + {t.createTitle}
        </button>
        <button
          type="button"
          className="studio-button"
          title={selectedFolder !== null ? t.newFolderInSelectedTooltip : t.newFolderTooltip}
          onClick={() => setDialog({ kind: "new-folder", parentId: selectedFolder })}
        >
          <FolderIcon size={14} />
          {t.newFolder}
        </button>
        <button
          type="button"
          className="studio-button"
          title={exportTexts.exportTemplatesTitle}
          aria-label={exportTexts.exportTemplatesTitle}
          disabled={dataExport.busy}
          aria-busy={dataExport.busy}
          onClick={() => void dataExport.exportTemplates()}
        >
          <DownloadIcon />
          {dataExport.busy ? exportTexts.exportingTemplates : exportTexts.exportTemplates}
        </button>
      </div>
      <div className="template-list-filters">
        <PersonaFilterSelect
          value={personaFilter}
          onChange={setPersonaFilter}
          allLabel={t.personaFilterAll}
          noneLabel={t.personaFilterNone}
          aria-label={t.personaFilterLabel}
        />
        <label className="template-search">
          <SearchIcon size={13} />
          <input
            type="search"
            value={search}
            placeholder={t.searchPlaceholder}
            title={t.searchPlaceholder}
            aria-label={t.searchPlaceholder}
            onChange={(event) => setSearch(event.target.value)}
          />
        </label>
      </div>
      <div className="studio-segmented template-sort" role="group">
        {(["latest", "name"] as const).map((value) => (
          <button key={value} type="button" aria-pressed={sort === value} onClick={() => onSortChange(value)}>
            {value === "latest" ? t.sortLatest : t.sortName}
          </button>
        ))}
      </div>
      <DndContext
        sensors={sensors}
        collisionDetection={collision}
        onDragStart={onDragStart}
        onDragOver={onDragOver}
        onDragEnd={onDragEnd}
        onDragCancel={endDrag}
      >
        <div className="template-list-wrap">
          {/* Over the sort switch, so the rows under the pointer do not move when a drag starts. */}
          {dragged !== null && <RootZone label={t.dropToRoot} highlighted={dropTarget === null} />}
          <ListArea
            rows={rows}
            role={searching ? "list" : "tree"}
            label={t.listLabel}
            message={message}
            scrollToKey={focusFolderId !== null ? `f:${focusFolderId}` : null}
          >
            {renderRow}
          </ListArea>
        </div>
        <DragOverlay dropAnimation={null}>{dragged !== null && <div className="template-drag-preview">{dragged.title}</div>}</DragOverlay>
      </DndContext>
      {dialog?.kind === "new-folder" && (
        <FolderNameDialog
          tree={tree}
          parentId={dialog.parentId}
          onClose={() => setDialog(null)}
          onCreated={(folder) => {
            if (folder.parentId !== null) expand([folder.parentId]);
            setSelectedFolderId(folder.id);
          }}
        />
      )}
      {dialog?.kind === "settings" && (
        <FolderSettingsDialog
          tree={tree}
          folderId={dialog.folderId}
          onClose={() => setDialog(null)}
          onMoved={(parentId) => parentId !== null && expand([parentId])}
          onDeleted={() => setSelectedFolderId(null)}
        />
      )}
    </div>
  );
}

function RootZone({ label, highlighted }: { label: string; highlighted: boolean }) {
  const { setNodeRef } = useDroppable({ id: ROOT_ZONE, data: { target: null } satisfies DropData });
  return (
    <div ref={setNodeRef} className="template-root-zone" data-highlighted={highlighted || undefined}>
      {label}
    </div>
  );
}

interface ListAreaProps {
  rows: readonly Row[];
  role: "tree" | "list";
  label: string;
  message: string | null;
  scrollToKey: string | null;
  children: (row: Row) => ReactNode;
}

/** The rows as a windowed list (fixed heights by kind), all of it a drop target for the top level. */
function ListArea({ rows, role, label, message, scrollToKey, children }: ListAreaProps) {
  const { setNodeRef } = useDroppable({ id: LIST_AREA, data: { target: null } satisfies DropData });
  return (
    <WindowedList
      rows={rows}
      rowHeight={rowHeight}
      rowKey={rowKey}
      role={role}
      label={label}
      className="template-list"
      notice={message !== null ? <p className="template-list-message">{message}</p> : null}
      scrollToKey={scrollToKey}
      overscanPx={OVERSCAN_PX}
      elementRef={setNodeRef}
    >
      {children}
    </WindowedList>
  );
}
