/** The screen of the view "prompt-templates". */
export function TemplateStudio() {
  return <section aria-label="Prompt Templates" />;
}
