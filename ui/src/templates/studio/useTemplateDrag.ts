// Dragging a template of the list into a folder or to the top level: the template dragged, the
// target under the pointer, and the move once it is dropped.
import { PointerSensor, useSensor, useSensors, type DragEndEvent, type DragOverEvent, type DragStartEvent } from "@dnd-kit/core";
import { useState } from "react";
import { interpolate, useT } from "../../i18n";
import type { PromptTemplate } from "../../ipc";
import { failureMessage, useToastActions } from "../../shell";
import { effectiveFolderId, folderPath, type FolderTree } from "../logic/folderTree";
import { useMovePromptTemplate } from "../queries";
import type { DropData } from "./listRows";

/** `expand` opens the folder a template was moved into. */
export function useTemplateDrag(tree: FolderTree, expand: (ids: Iterable<string>) => void) {
  const allTexts = useT();
  const t = allTexts.promptTemplates;
  const { showToast } = useToastActions();
  const movePromptTemplate = useMovePromptTemplate();
  const [dragged, setDragged] = useState<PromptTemplate | null>(null);
  // A folder id, null for the top level, undefined for none.
  const [dropTarget, setDropTarget] = useState<string | null | undefined>(undefined);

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

  return { sensors, dragged, dropTarget, onDragStart, onDragOver, onDragEnd, endDrag };
}
