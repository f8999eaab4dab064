// Choosing a folder: the tree as a list of entries under "/ (Root)", and a field that opens it.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useT } from "../../i18n";
import { flattenFolderRows, folderAncestry, folderPath, subtreeTemplateCount, type FolderTree } from "../logic/folderTree";
import { ChevronIcon, FolderIcon } from "./icons";

export interface FolderTreePickerProps {
  tree: FolderTree;
  /** null is the top level. */
  value: string | null;
  onChoose: (folderId: string | null) => void;
  disabledIds?: ReadonlySet<string>;
  maxHeight?: number;
  /** Puts the focus on the chosen entry (or the first) when the picker appears. */
  autoFocus?: boolean;
  /** Escape inside the picker; without it, Escape is left to whatever holds the picker. */
  onEscape?: () => void;
}

/** The entries that can be chosen. */
const CHOOSABLE = '[role="treeitem"]:not([aria-disabled="true"])';

/** Moves the focus from an entry to the next or previous one that can be chosen. */
function focusSibling(entry: HTMLElement, step: 1 | -1) {
  const entries = Array.from(entry.closest('[role="tree"]')?.querySelectorAll<HTMLElement>(CHOOSABLE) ?? []);
  entries[entries.indexOf(entry) + step]?.focus();
}

const NO_IDS: ReadonlySet<string> = new Set();

export function FolderTreePicker({
  tree,
  value,
  onChoose,
  disabledIds = NO_IDS,
  maxHeight = 220,
  autoFocus = false,
  onEscape,
}: FolderTreePickerProps) {
  const t = useT().promptTemplates;
  const treeRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!autoFocus) return;
    const list = treeRef.current;
    (list?.querySelector<HTMLElement>(`${CHOOSABLE}[aria-selected="true"]`) ?? list?.querySelector<HTMLElement>(CHOOSABLE))?.focus();
    // Once, when the picker appears.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set(folderAncestry(value, tree).map((node) => node.folder.id)));
  const toggle = (id: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const entry = (id: string | null, depth: number, label: string, extra: { count?: number; hasChildren?: boolean; open?: boolean }) => {
    const disabled = id !== null && disabledIds.has(id);
    const selected = id === value;
    return (
      <div
        key={id ?? "__root__"}
        role="treeitem"
        aria-selected={selected}
        aria-disabled={disabled || undefined}
        aria-expanded={extra.hasChildren ? extra.open : undefined}
        tabIndex={disabled ? -1 : 0}
        className="folder-picker-entry"
        data-selected={selected || undefined}
        style={{ paddingLeft: 8 + depth * 16 }}
        onClick={() => !disabled && onChoose(id)}
        onKeyDown={(event) => {
          if ((event.key === "Enter" || event.key === " ") && !disabled) {
            event.preventDefault();
            onChoose(id);
          } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
            event.preventDefault();
            focusSibling(event.currentTarget, event.key === "ArrowDown" ? 1 : -1);
          } else if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
            // The toggle is the pointer's; by keyboard, → opens a folder's sub-folders and ← closes them.
            event.preventDefault();
            if (id !== null && extra.hasChildren && (event.key === "ArrowRight") !== (extra.open ?? false)) toggle(id);
          }
        }}
      >
        <span
          className="folder-picker-toggle"
          aria-hidden={!extra.hasChildren}
          onClick={(event) => {
            if (!extra.hasChildren || id === null) return;
            event.stopPropagation();
            toggle(id);
          }}
        >
          {extra.hasChildren ? <ChevronIcon open={extra.open ?? false} /> : null}
        </span>
        {id !== null && <FolderIcon open={extra.open} size={14} />}
        <span className="folder-picker-name">{label}</span>
        {extra.count !== undefined && <span className="folder-count">{extra.count}</span>}
      </div>
    );
  };
  return (
    <div
      ref={treeRef}
      role="tree"
      aria-label={t.chooseFolder}
      className="folder-picker"
      style={{ maxHeight }}
      onKeyDown={(event: KeyboardEvent) => {
        if (!onEscape || event.key !== "Escape" || event.nativeEvent.isComposing) return;
        // Handled here, so a dialog around the picker stays open.
        event.preventDefault();
        onEscape();
      }}
    >
      {entry(null, 0, t.rootFolder, {})}
      {flattenFolderRows(tree, expanded).map((row) =>
        entry(row.node.folder.id, row.depth + 1, row.node.folder.name, {
          count: subtreeTemplateCount(row.node),
          hasChildren: row.node.children.length > 0,
          open: row.expanded,
        }),
      )}
    </div>
  );
}

export interface FolderPickerFieldProps {
  tree: FolderTree;
  value: string | null;
  onChange: (folderId: string | null) => void;
  disabledIds?: ReadonlySet<string>;
}

/** A field showing the folder's path that opens a picker below it. */
export function FolderPickerField({ tree, value, onChange, disabledIds }: FolderPickerFieldProps) {
  const [open, setOpen] = useState(false);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const path = folderPath(value, tree);
  const close = () => {
    setOpen(false);
    triggerRef.current?.focus();
  };
  return (
    <div className="folder-picker-field">
      <button
        ref={triggerRef}
        type="button"
        className="text-input folder-picker-trigger"
        title={path}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <FolderIcon size={14} />
        <span className="folder-picker-name">{path}</span>
        <ChevronIcon open={open} />
      </button>
      {open && (
        <FolderTreePicker
          tree={tree}
          value={value}
          disabledIds={disabledIds}
          maxHeight={180}
          autoFocus
          onEscape={close}
          onChoose={(folderId) => {
            onChange(folderId);
            close();
          }}
        />
      )}
    </div>
  );
}
