import { DeleteTemplateDialog, PasteTagsDialog } from "./editorDialogs";
import { FillVariablesDialog, LoadChoiceDialog } from "./templateLoader";
import type { TemplateEditorState } from "./useTemplateEditorState";

/** The one dialog the editor has open, if any, and the variables dialog of a load into the basket. */
export function TemplateEditorDialogs({ state }: { state: TemplateEditorState }) {
  const { template, loader, remove, dialog, closeDialog, addPastedTags, confirmDelete, loadIntoBasket } = state;
  return (
    <>
      {dialog === "paste" && <PasteTagsDialog onClose={closeDialog} onAdd={addPastedTags} />}
      {dialog === "delete" && (
        <DeleteTemplateDialog title={template.title} pending={remove.isPending} onCancel={closeDialog} onConfirm={confirmDelete} />
      )}
      {dialog === "load" && (
        <LoadChoiceDialog
          onCancel={closeDialog}
          onOverwrite={() => loadIntoBasket("overwrite")}
          onAppend={() => loadIntoBasket("append")}
        />
      )}
      {loader.pendingTemplate && (
        <FillVariablesDialog
          template={loader.pendingTemplate}
          onConfirm={loader.confirmSubstitution}
          onCancel={loader.cancelSubstitution}
        />
      )}
    </>
  );
}
