// While a sync runs the back end holds a close of the window back and asks the page; this is
// the question the user then sees.
import { useEffect, useState } from "react";
import { useT } from "../../i18n";
import { commands } from "../../ipc/client";
import { effectListener, listen, SYNC_CLOSE_REQUESTED_EVENT } from "../../ipc/events";
import { minimizeWindow, Modal } from "../../shell";
import { SyncRunRegistry, type RunRegistry } from "../run/runRegistry";
import { useReportSyncInProgress } from "../status/syncControl";
import "../tasks/backgroundTasks.css";

export function SyncCloseGuard({ registry = SyncRunRegistry }: { registry?: RunRegistry }) {
  const t = useT();
  const texts = t.sync.closeGuard;
  const [open, setOpen] = useState(false);
  useReportSyncInProgress(registry);
  useEffect(() => effectListener(() => listen(SYNC_CLOSE_REQUESTED_EVENT, () => setOpen(true))), []);

  if (!open) return null;
  const close = () => setOpen(false);
  return (
    <Modal
      title={texts.title}
      width={440}
      onCancel={close}
      footer={
        <div className="sync-dialog-actions">
          <button type="button" className="background-task-button" data-danger="true" onClick={() => void commands.quitApp()}>
            {texts.quit}
          </button>
          <button
            type="button"
            className="background-task-button"
            onClick={() => {
              close();
              minimizeWindow();
            }}
          >
            {texts.minimize}
          </button>
          <button type="button" className="background-task-button" data-primary="true" autoFocus onClick={close}>
            {texts.keepGoing}
          </button>
        </div>
      }
    >
      <p style={{ margin: 0 }}>{texts.body}</p>
    </Modal>
  );
}
