// The Template Studio's left panel: toolbar, persona filter and search, sort, and the folder tree
// (or the search results) as a windowed list whose template rows drag into folders.
import { DndContext, DragOverlay } from "@dnd-kit/core";
import type { ReactNode } from "react";
import { useT } from "../../i18n";
import { PERSONA_FILTER_ALL, effectiveFolderId, folderPath, type FolderTree, type TemplateSort } from "../logic/folderTree";
import { FolderNameDialog, FolderSettingsDialog } from "./FolderDialogs";
import { FolderRow } from "./FolderRow";
import { ListArea, RootZone, collision, folderRowKey, type Row } from "./ListArea";
import { SearchFolderRow } from "./SearchFolderRow";
import { TemplateListControls } from "./TemplateListControls";
import { TemplateRow } from "./TemplateRow";
import { useTemplateDrag } from "./useTemplateDrag";
import { useTemplateListState } from "./useTemplateListState";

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
  const t = useT().promptTemplates;
  const list = useTemplateListState(tree, sort, selectedTemplateId, onSelectTemplate);
  const { rows, searching, selectedFolder, focusFolderId, dialog, setDialog, setSelectedFolderId, expand } = list;
  const drag = useTemplateDrag(tree, expand);
  const { dragged, dropTarget } = drag;

  const libraryEmpty = tree.nodes.size === 0 && tree.rootTemplates.length === 0;
  let message: string | null = null;
  if (isLoading) message = t.loading;
  else if (searching && rows.length === 0) message = t.noSearchResults;
  else if (!searching && loadError) message = loadError.message;
  else if (!searching && libraryEmpty) message = t.noTemplatesYet;
  else if (!searching && list.filter !== PERSONA_FILTER_ALL && rows.length === 0) message = t.noPersonaMatches;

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
            onFocused={list.clearFocusRequest}
            onToggle={list.toggleFolder}
            onSettings={list.openFolderSettings}
          />
        );
      case "template":
        return (
          <TemplateRow
            template={row.template}
            depth={row.depth}
            target={effectiveFolderId(row.template, tree)}
            selected={row.template.id === selectedTemplateId}
            onSelect={list.selectTemplateInTree}
          />
        );
      case "search-folder":
        return <SearchFolderRow node={row.node} tree={tree} onOpen={list.openFolderFromSearch} />;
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
      <TemplateListControls
        onNewTemplate={onNewTemplate}
        folderSelected={selectedFolder !== null}
        onNewFolder={() => setDialog({ kind: "new-folder", parentId: selectedFolder })}
        personaFilter={list.personaFilter}
        onPersonaFilterChange={list.setPersonaFilter}
        search={list.search}
        onSearchChange={list.setSearch}
        sort={sort}
        onSortChange={onSortChange}
      />
      <DndContext
        sensors={drag.sensors}
        collisionDetection={collision}
        onDragStart={drag.onDragStart}
        onDragOver={drag.onDragOver}
        onDragEnd={drag.onDragEnd}
        onDragCancel={drag.endDrag}
      >
        <div className="template-list-wrap">
          {/* Over the sort switch, so the rows under the pointer do not move when a drag starts. */}
          {dragged !== null && <RootZone label={t.dropToRoot} highlighted={dropTarget === null} />}
          <ListArea
            rows={rows}
            role={searching ? "list" : "tree"}
            label={t.listLabel}
            message={message}
            scrollToKey={focusFolderId !== null ? folderRowKey(focusFolderId) : null}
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
