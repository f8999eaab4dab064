import { useT } from "../../i18n";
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
