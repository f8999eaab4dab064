// The in-place edit of a tag chip's text, shared by the dock's chips and the template editor's:
// opened by the chip's owner (a tag just added opens at once), Enter or leaving the field ends it
// with the text, Escape ends it with none, and only the first of those counts.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { isVariableSlot } from "../../logic/promptTemplateLogic";

export interface InlineTagEditOptions {
  text: string;
  /** Opens the edit as the chip appears (a tag just added); `onAutoEditConsumed` then clears the request. */
  autoEdit: boolean;
  onAutoEditConsumed?: () => void;
  /** Whether a slot's name alone is selected as the field opens (the whole text otherwise). */
  selectsSlotName: (justAdded: boolean) => boolean;
  /** The edit's end: the trimmed text, or null after Escape; `justAdded` when it began with the tag. */
  onFinish: (text: string | null, justAdded: boolean) => void;
}

export function useInlineTagEdit({ text, autoEdit, onAutoEditConsumed, selectsSlotName, onFinish }: InlineTagEditOptions) {
  const [editing, setEditing] = useState(autoEdit);
  const [justAdded, setJustAdded] = useState(autoEdit);
  const [draft, setDraft] = useState(text);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const done = useRef(false);

  useEffect(() => {
    if (!autoEdit) return;
    setEditing(true);
    setJustAdded(true);
    setDraft(text);
    onAutoEditConsumed?.();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoEdit]);

  useLayoutEffect(() => {
    const input = inputRef.current;
    if (!editing || !input) return;
    done.current = false;
    input.focus();
    if (selectsSlotName(justAdded) && isVariableSlot(draft) && draft.trim().length > 2)
      input.setSelectionRange(draft.indexOf("{") + 1, draft.lastIndexOf("}"));
    else input.select();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing]);

  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const wasJustAdded = justAdded;
    setJustAdded(false);
    onFinish(value === null ? null : value.trim(), wasJustAdded);
  };

  return {
    editing,
    /** Opens the edit on the chip's current text. */
    start: () => {
      setDraft(text);
      setEditing(true);
    },
    /** What the edit's field takes: its ref, value and the handlers that end the edit. */
    inputProps: {
      ref: inputRef,
      value: draft,
      onChange: (event: { target: { value: string } }) => setDraft(event.target.value),
      onBlur: () => finish(draft),
      onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => {
        if (event.key === "Enter" && !event.nativeEvent.isComposing) {
          event.preventDefault();
          finish(draft);
        } else if (event.key === "Escape") {
          event.preventDefault();
          finish(null);
        }
      },
    },
  };
}
