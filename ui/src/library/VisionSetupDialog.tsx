// What an automatic analysis of a new image says when the chosen vision provider is not set up:
// the problem, and the way to the settings that mend it. The import itself has succeeded by then.
import { useVisionSetupMessage, type VisionSetupProblem } from "../analysis/providers/queries";
import { useT } from "../i18n";
import { AI_PROVIDERS_TARGET, Modal, useAppNavigation } from "../shell";
import { AccentDialogButton, DialogFooter } from "./persona/DialogFooter";

export function VisionSetupDialog({
  problem,
  onClose,
  onCancel = onClose,
}: {
  problem: VisionSetupProblem;
  onClose: () => void;
  /** Cancel and Escape; the way to the settings only closes. */
  onCancel?: () => void;
}) {
  const texts = useT().visionSetup;
  const message = useVisionSetupMessage(problem);
  const { goToSettings } = useAppNavigation();
  return (
    <Modal
      title={message?.title}
      onCancel={onCancel}
      footer={
        <DialogFooter cancelLabel={texts.cancel} onCancel={onCancel}>
          <AccentDialogButton
            onClick={() => {
              onClose();
              goToSettings(AI_PROVIDERS_TARGET);
            }}
          >
            {texts.goToSettings}
          </AccentDialogButton>
        </DialogFooter>
      }
    >
      <p>{message?.message}</p>
    </Modal>
  );
}
