import type { CSSProperties, MouseEvent } from "react";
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
        <button type="button" className="pending-import-card__cancel" title="Cancel import" aria-label="Cancel import" onClick={cancel}>
          ✕
        </button>
      </div>
      <div style={chromeStrip(chromeHeight)} />
    </div>
  );
}

/** The imports waiting behind the pending cards shown: how many, with no card of their own yet. */
export function QueuedImportsCard({ count, chromeHeight = 32 }: { count: number; chromeHeight?: number }) {
  return (
    <div className="pending-import-card pending-import-card--queued" role="status">
      <div className="pending-import-card__tile">
        <span className="pending-import-card__count" aria-hidden="true">
          +{count}
        </span>
        <span className="pending-import-card__note">{count === 1 ? "1 more waiting to import" : `${count} more waiting to import`}</span>
      </div>
      <div style={chromeStrip(chromeHeight)} />
    </div>
  );
}
