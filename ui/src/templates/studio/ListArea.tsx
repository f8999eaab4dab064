// The template list's scrolling area: its rows as a windowed list (fixed heights by kind), and the
// drop targets of the top level: the list's own area and the zone shown over the sort switch
// while a template is dragged.
import { pointerWithin, useDroppable, type CollisionDetection } from "@dnd-kit/core";
import type { ReactNode } from "react";
import type { PromptTemplate } from "../../ipc";
import { WindowedList } from "../../shell";
import type { FolderNode } from "../logic/folderTree";
import type { DropData } from "./listRows";

const FOLDER_ROW_HEIGHT = 32;
const TEMPLATE_ROW_HEIGHT = 62;
const SEARCH_FOLDER_ROW_HEIGHT = 46;
const OVERSCAN_PX = 400;
const LIST_AREA = "list-area";
const ROOT_ZONE = "root-zone";

export type Row =
  | { kind: "folder"; node: FolderNode; depth: number; expanded: boolean }
  | { kind: "template"; template: PromptTemplate; depth: number }
  | { kind: "search-folder"; node: FolderNode }
  | { kind: "search-template"; template: PromptTemplate };

const rowHeight = (row: Row) =>
  row.kind === "folder" ? FOLDER_ROW_HEIGHT : row.kind === "search-folder" ? SEARCH_FOLDER_ROW_HEIGHT : TEMPLATE_ROW_HEIGHT;
/** The key of a folder's row, for scrolling to it. */
export const folderRowKey = (folderId: string) => `f:${folderId}`;
const rowKey = (row: Row) =>
  row.kind === "folder" || row.kind === "search-folder" ? folderRowKey(row.node.folder.id) : `t:${row.template.id}`;

// The targets under the pointer; the list's own area only when no row or zone is there too.
export const collision: CollisionDetection = (args) => {
  const hits = pointerWithin(args);
  const rows = hits.filter((hit) => hit.id !== LIST_AREA);
  return rows.length > 0 ? rows : hits;
};

export function RootZone({ label, highlighted }: { label: string; highlighted: boolean }) {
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

/** The rows as a windowed list, all of it a drop target for the top level. */
export function ListArea({ rows, role, label, message, scrollToKey, children }: ListAreaProps) {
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
