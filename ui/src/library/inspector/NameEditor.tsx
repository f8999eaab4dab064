import { useRef, useState } from "react";
import { useT } from "../../i18n";
import { useRenameSourceImage } from "../queries";

export function NameEditor({ sourceImageId, originalName }: { sourceImageId: string; originalName: string | null }) {
  const t = useT();
  const [savedName, setSavedName] = useState(originalName ?? "");
  const [draft, setDraft] = useState(originalName ?? "");
  const [editing, setEditing] = useState(false);
  const rename = useRenameSourceImage();
  // Escape ends the edit without saving; the blur that follows must not save either.
  const cancelled = useRef(false);

  const finish = () => {
    setEditing(false);
    if (cancelled.current) {
      cancelled.current = false;
      setDraft(savedName);
      return;
    }
    const trimmed = draft.trim();
    if (trimmed === "" || trimmed === savedName) {
      setDraft(savedName);
      return;
    }
    setDraft(trimmed);
    rename.mutate({ id: sourceImageId, newName: trimmed }, { onSuccess: () => setSavedName(trimmed) });
  };

  return (
    <div>
      {editing ? (
        <input
          className="text-input"
          aria-label={t.inspector.imageName}
          autoFocus
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={finish}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) {
              event.preventDefault();
              event.currentTarget.blur();
            } else if (event.key === "Escape" && !event.nativeEvent.isComposing) {
              // Handled here: the inspector stays open.
              event.preventDefault();
              cancelled.current = true;
              event.currentTarget.blur();
            }
          }}
          style={{ width: "100%" }}
        />
      ) : (
        <button
          type="button"
          title={t.inspector.clickToRename}
          onClick={() => setEditing(true)}
          style={{
            fontWeight: 600,
            textAlign: "left",
            maxWidth: "100%",
            overflow: "hidden",
            textOverflow: "ellipsis",
            whiteSpace: "nowrap",
          }}
        >
          {savedName || t.cards.untitled}
        </button>
      )}
      {rename.error && (
        <p role="alert" style={{ color: "var(--color-danger)", fontSize: "var(--font-size-caption)", marginTop: 4 }}>
          {rename.error.message}
        </p>
      )}
    </div>
  );
}
