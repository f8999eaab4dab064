// A template in the tree or the search results: selects on click, drags into folders, and a drop on
// it means its own folder.
import { useDraggable, useDroppable } from "@dnd-kit/core";
import { memo } from "react";
import type { PromptTemplate } from "../../ipc";
import { Guides } from "./Guides";
import { DocumentIcon } from "./icons";
import { INDENT_PX, type DropData } from "./listRows";
import { TemplateCard } from "./TemplateCard";

interface TemplateRowProps {
  template: PromptTemplate;
  depth: number;
  /** The folder a drop on this row means. */
  target: string | null;
  selected: boolean;
  path?: string;
  onSelect: (id: string) => void;
}

export const TemplateRow = memo(function TemplateRow({ template, depth, target, selected, path, onSelect }: TemplateRowProps) {
  const drag = useDraggable({ id: `drag:${template.id}`, data: { template } });
  const drop = useDroppable({ id: `template:${template.id}`, data: { target } satisfies DropData });
  const setRefs = (element: HTMLElement | null) => {
    drag.setNodeRef(element);
    drop.setNodeRef(element);
  };
  return (
    <div className="template-row" style={{ paddingLeft: 6 + depth * INDENT_PX, opacity: drag.isDragging ? 0.4 : 1 }}>
      <Guides depth={depth} />
      <button
        ref={setRefs}
        type="button"
        className="template-row-button"
        onClick={() => onSelect(template.id)}
        {...drag.listeners}
        {...drag.attributes}
      >
        <span className="template-row-icon">
          <DocumentIcon />
        </span>
        <TemplateCard template={template} path={path} selected={selected} />
      </button>
    </div>
  );
});
