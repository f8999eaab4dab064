// The delete confirmation of one image, shared by the image card and the inspector: the short
// demo confirmation for the demo image, otherwise the impact summary with "Delete entirely" and,
// inside a persona's gallery, "Detach from this persona only".
import { formatCount, interpolate, useI18n, type UiTexts } from "../../i18n";
import { DemoDeleteConfirmModal, Modal } from "../../shell";
import { useDeleteSourceImage, useDetachPersonaFromImage, useSourceImageDeleteImpact } from "../queries";

export interface DeleteImageDialogProps {
  sourceImageId: string;
  /** The name the dialog gives the image, so the user sees which one goes. */
  imageName: string;
  isDemo: boolean;
  contextPersonaId?: string;
  onCancel: () => void;
  /** After a successful delete or detach. */
  onDone: () => void;
}

/** The impact sentence; the persona part only when the image is used by any. */
export function deleteImpactText(mappedPersonaNames: readonly string[], chunkCount: number, locale: string, t: UiTexts): string {
  const count = formatCount(locale, chunkCount);
  if (mappedPersonaNames.length === 0) return interpolate(t.inspector.deleteImpact, { count });
  return interpolate(t.inspector.deleteImpactUsedBy, { names: mappedPersonaNames.join(", "), count });
}

export function DeleteImageDialog({ sourceImageId, imageName, isDemo, contextPersonaId, onCancel, onDone }: DeleteImageDialogProps) {
  const { locale, t } = useI18n();
  const texts = t.inspector;
  const remove = useDeleteSourceImage();
  const detach = useDetachPersonaFromImage();
  const impact = useSourceImageDeleteImpact(sourceImageId, !isDemo);
  const deleteEntirely = () => remove.mutate(sourceImageId, { onSuccess: onDone });

  if (isDemo) {
    return (
      <DemoDeleteConfirmModal
        onConfirm={deleteEntirely}
        onCancel={onCancel}
        isPending={remove.isPending}
        errorMessage={remove.error ? remove.error.message : null}
      />
    );
  }

  const button = { padding: "6px 12px", borderRadius: "var(--radius-sm)" } as const;
  return (
    <Modal
      title={texts.deleteImage}
      onCancel={onCancel}
      width={420}
      footer={
        <div style={{ display: "flex", gap: "var(--space-2)", justifyContent: "flex-end", flexWrap: "wrap" }}>
          <button
            type="button"
            className="icon-button"
            style={{ ...button, color: "var(--color-danger)", fontWeight: 600 }}
            disabled={remove.isPending}
            onClick={deleteEntirely}
          >
            {texts.deleteEntirely}
          </button>
          {contextPersonaId && (
            <button
              type="button"
              className="icon-button"
              style={button}
              disabled={detach.isPending}
              onClick={() => detach.mutate({ personaId: contextPersonaId, sourceImageId }, { onSuccess: onDone })}
            >
              {texts.detachOnly}
            </button>
          )}
          {/* The safe answer has the focus: Enter right after opening deletes nothing. */}
          <button type="button" className="icon-button" style={button} onClick={onCancel} autoFocus>
            {texts.cancel}
          </button>
        </div>
      }
    >
      <p style={{ color: "var(--color-text-primary)", lineHeight: 1.5, marginBottom: "var(--space-2)", overflowWrap: "anywhere" }}>
        {interpolate(t.imageToasts.deleteTarget, { name: imageName })}
      </p>
      {impact.data && (
        <p style={{ color: "var(--color-text-secondary)", lineHeight: 1.5 }}>
          {deleteImpactText(impact.data.mappedPersonaNames, impact.data.chunkCount, locale, t)}
        </p>
      )}
      {remove.error && (
        <p role="alert" style={{ color: "var(--color-danger)", marginTop: "var(--space-2)" }}>
          {remove.error.message}
        </p>
      )}
    </Modal>
  );
}
