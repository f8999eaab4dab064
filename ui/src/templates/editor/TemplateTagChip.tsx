// One tag of the template editor: drag handle, the text (click copies it), edit and remove.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { chipStyle, SortableChip, VariableText } from "../basket/promptPieces";
import { isVariableSlot } from "../logic/promptTemplateLogic";
import type { EditorTag } from "./editorLogic";

export interface TemplateTagChipProps {
  tag: EditorTag;
  onCommitText?: (text: string) => void;
  onRemove?: () => void;
  onCopy?: () => void;
  copied?: boolean;
  autoEdit?: boolean;
  onAutoEditConsumed?: () => void;
  /** The floating copy that follows the pointer while dragging. */
  overlay?: boolean;
}

export function TemplateTagChip(props: TemplateTagChipProps) {
  if (props.overlay) {
    const slot = isVariableSlot(props.tag.text);
    return (
      <span className="basket-chip template-tag-chip" style={chipStyle(props.tag.category, slot)}>
        <span className="basket-chip-body">
          <span className={slot ? "variable-text" : undefined}>{props.tag.text}</span>
          {props.tag.translation && <span className="basket-chip-translation">{props.tag.translation}</span>}
        </span>
      </span>
    );
  }
  return <SortableTemplateTagChip {...props} />;
}

function SortableTemplateTagChip({
  tag,
  onCommitText,
  onRemove,
  onCopy,
  copied,
  autoEdit = false,
  onAutoEditConsumed,
}: TemplateTagChipProps) {
  const [editing, setEditing] = useState(autoEdit);
  const [justAdded, setJustAdded] = useState(autoEdit);
  const [draft, setDraft] = useState(tag.text);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const done = useRef(false);

  useEffect(() => {
    if (!autoEdit) return;
    setEditing(true);
    setJustAdded(true);
    setDraft(tag.text);
    onAutoEditConsumed?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- runs when the flag turns on, with the text as it is then
  }, [autoEdit]);

  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!editing || !input) return;
    done.current = false;
    input.focus();
    if (justAdded && isVariableSlot(draft) && draft.trim().length > 2)
      input.setSelectionRange(draft.indexOf("{") + 1, draft.lastIndexOf("}"));
    else input.select();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- selects once as editing starts, not on every keystroke
  }, [editing]);

  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const wasJustAdded = justAdded;
    setJustAdded(false);
    if (text === null) {
      if (wasJustAdded) onRemove?.();
      return;
    }
    const trimmed = text.trim();
    if (trimmed === "") {
      if (wasJustAdded) onRemove?.();
      return;
    }
    if (trimmed !== tag.text) onCommitText?.(trimmed);
  };

  const slot = isVariableSlot(tag.text);
  return (
    <SortableChip
      id={tag.id}
      className="basket-chip template-tag-chip"
      testId="template-tag"
      style={chipStyle(tag.category, slot)}
      handleLabel={`Drag ${tag.text} to reorder`}
      handleTitle="Drag to reorder, or drop onto another category's row to move it there"
    >
      {editing ? (
        <input
          ref={inputRef}
          className="text-input chip-input"
          style={{ width: 130 }}
          aria-label="Tag text"
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onBlur={() => finish(draft)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) {
              event.preventDefault();
              finish(draft);
            } else if (event.key === "Escape") {
              event.preventDefault();
              finish(null);
            }
          }}
        />
      ) : (
        <span className="basket-chip-body">
          <button
            type="button"
            className={slot ? "chip-text-button variable-text" : "chip-text-button"}
            title="Click to copy this tag"
            onClick={onCopy}
          >
            {copied ? "Copied!" : slot ? tag.text : <VariableText text={tag.text} />}
          </button>
          {tag.translation && (
            <span className="basket-chip-translation" title={tag.translation}>
              {tag.translation}
            </span>
          )}
        </span>
      )}
      {!editing && (
        <>
          <button
            type="button"
            className="chip-icon-button"
            aria-label={`Edit ${tag.text}`}
            title="Edit tag text (type {name} to make it a variable)"
            onClick={() => {
              setDraft(tag.text);
              setEditing(true);
            }}
          >
            ✎
          </button>
          <button type="button" className="chip-icon-button" aria-label={`Remove ${tag.text}`} title="Remove" onClick={onRemove}>
            ✕
          </button>
        </>
      )}
    </SortableChip>
  );
}
