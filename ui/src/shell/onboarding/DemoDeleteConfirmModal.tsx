// The demo guide's pieces that the library screens mount: the tips, the badge and the delete
// confirmation of its own.
import { useT } from "../../i18n";
import { Modal } from "../primitives/Modal";
import { readDemoNotes } from "./demoGuide";

/** The quick tips for an image whose metadata marks it as the demo; nothing otherwise. */
export function DemoTips({ metadata }: { metadata: string | null | undefined }) {
  const t = useT().onboarding;
  const notes = readDemoNotes(metadata);
  if (notes.length === 0) return null;
  return (
    <section style={{ marginBottom: "var(--space-4)" }}>
      <h3 style={{ marginBottom: "var(--space-2)" }}>{t.tipsTitle}</h3>
      <ul className="demo-tips">
        {notes.map((note) => (
          <li key={note}>
            <strong>{t.tips[note].title}</strong> {t.tips[note].body}
          </li>
        ))}
      </ul>
    </section>
  );
}

export function DemoBadge({ placement }: { placement: "card" | "inline" }) {
  const t = useT().onboarding.demo;
  return (
    <span className={`demo-badge demo-badge--${placement}`} title={t.tooltip} aria-label={`${t.badge}. ${t.tooltip}`}>
      {t.badge}
    </span>
  );
}

export interface DemoDeleteConfirmModalProps {
  onConfirm: () => void;
  onCancel: () => void;
  isPending: boolean;
  errorMessage: string | null;
}

export function DemoDeleteConfirmModal({ onConfirm, onCancel, isPending, errorMessage }: DemoDeleteConfirmModalProps) {
  const t = useT().onboarding.demo;
  return (
    <Modal title={t.deleteConfirm} onCancel={onCancel}>
      <div style={{ display: "flex", gap: "var(--space-2)", justifyContent: "flex-end" }}>
        <button type="button" className="icon-button" onClick={onCancel}>
          {t.cancel}
        </button>
        <button
          type="button"
          className="icon-button"
          style={{ color: "var(--color-danger)" }}
          autoFocus
          disabled={isPending}
          onClick={onConfirm}
        >
          {t.delete}
        </button>
      </div>
      {errorMessage && (
        <p role="alert" style={{ marginTop: "var(--space-2)" }}>
          {errorMessage}
        </p>
      )}
    </Modal>
  );
}
