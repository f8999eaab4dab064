// A folder in the template tree: opens and closes, takes template drops, and leads to its settings.
import { useDroppable } from "@dnd-kit/core";
import { memo, useEffect, useRef } from "react";
import { interpolate, useT } from "../../i18n";
import { subtreeTemplateCount, type FolderNode } from "../logic/folderTree";
import { Guides } from "./Guides";
import { ChevronIcon, FolderIcon, PencilIcon } from "./icons";
import { INDENT_PX, type DropData } from "./listRows";

interface FolderRowProps {
  node: FolderNode;
  depth: number;
  expanded: boolean;
  selected: boolean;
  highlighted: boolean;
  focusRequested: boolean;
  onFocused: () => void;
  onToggle: (id: string) => void;
  onSettings: (id: string) => void;
}

export const FolderRow = memo(function FolderRow({
  node,
  depth,
  expanded,
  selected,
  highlighted,
  focusRequested,
  onFocused,
  onToggle,
  onSettings,
}: FolderRowProps) {
  const t = useT().promptTemplates;
  const { setNodeRef } = useDroppable({ id: `folder:${node.folder.id}`, data: { target: node.folder.id } satisfies DropData });
  const buttonRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (!focusRequested) return;
    buttonRef.current?.focus();
    onFocused();
  }, [focusRequested, onFocused]);
  return (
    <div
      ref={setNodeRef}
      className="template-folder-row"
      data-selected={selected || undefined}
      data-highlighted={highlighted || undefined}
      aria-expanded={expanded}
      style={{ paddingLeft: 6 + depth * INDENT_PX }}
    >
      <Guides depth={depth} />
      <button
        ref={buttonRef}
        type="button"
        className="template-folder-button"
        onClick={() => onToggle(node.folder.id)}
        title={node.folder.name}
      >
        <ChevronIcon open={expanded} />
        <FolderIcon open={expanded} />
        <span className="template-row-name">{node.folder.name}</span>
        <span className="folder-count">{subtreeTemplateCount(node)}</span>
      </button>
      <button
        type="button"
        className="icon-button template-folder-settings"
        aria-label={interpolate(t.folderSettingsAria, { name: node.folder.name })}
        title={t.folderSettingsTooltip}
        onClick={() => onSettings(node.folder.id)}
      >
        <PencilIcon />
      </button>
    </div>
  );
});
