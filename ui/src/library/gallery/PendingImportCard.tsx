import type { CSSProperties, MouseEvent } from "react";
import { useT } from "../../i18n";
import type { PendingImport } from "../justifiedLayout";
import "../library.css";
import { fileNameOf } from "./fileName";

const chromeStrip = (height: number): CSSProperties => ({ height, flex: "none" });

export function PendingImportCard({
  pending,
  onCancel,
  chromeHeight = 32,
}: {
  pending: PendingImport;
  onCancel: (pending: PendingImport) => void;
  chromeHeight?: number;
}) {
  const cancelLabel = useT().vault.importing.cancel;
  const cancel = (event: MouseEvent) => {
    event.stopPropagation();
    onCancel(pending);
  };
  return (
    <div className="pending-import-card" data-pending-id={pending.id}>
      <div className="pending-import-card__tile">
        <span className="spinner" aria-hidden="true" />
        <span className="pending-import-card__name" title={pending.path}>
          {fileNameOf(pending.path)}
        </span>
        <button type="button" className="pending-import-card__cancel" title={cancelLabel} aria-label={cancelLabel} onClick={cancel}>
          ✕
        </button>
      </div>
      <div style={chromeStrip(chromeHeight)} />
    </div>
  );
}
