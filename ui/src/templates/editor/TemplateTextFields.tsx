import type { TemplateEditorState } from "./useTemplateEditorState";

/** The template's title and note, each saved when the field is left. */
export function TemplateTextFields({ state }: { state: TemplateEditorState }) {
  const { texts, t, title, setTitle, note, setNote, titleShake, commitTitle, commitNote } = state;
  return (
    <>
      {/* The field grows with its text, measured by a hidden copy of it: a long title is never cut at the edge. */}
      <div className="template-title-grow" data-value={title}>
        <textarea
          ref={titleShake.ref}
          className="template-title-field"
          rows={1}
          aria-label={texts.templateEditor.titleLabel}
          aria-invalid={titleShake.invalid || undefined}
          data-invalid={titleShake.invalid || undefined}
          value={title}
          onChange={(event) => {
            setTitle(event.target.value.replace(/\n/g, ""));
            titleShake.clear();
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) {
              event.preventDefault();
              event.currentTarget.blur();
            }
          }}
          onBlur={commitTitle}
        />
      </div>
      <textarea
        className="template-note-field"
        rows={2}
        aria-label={texts.templateEditor.noteLabel}
        placeholder={t.notePlaceholder}
        value={note}
        onChange={(event) => setNote(event.target.value)}
        onBlur={commitNote}
      />
    </>
  );
}
