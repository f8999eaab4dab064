import { useT } from "../../i18n";

/** Marks the demo image, on its card or in the inspector. */
export function DemoBadge({ placement }: { placement: "card" | "inline" }) {
  const t = useT().onboarding.demo;
  return (
    <span className={`demo-badge demo-badge--${placement}`} title={t.tooltip} aria-label={`${t.badge}. ${t.tooltip}`}>
      {t.badge}
    </span>
  );
}
