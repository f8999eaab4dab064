import { interpolate, useT } from "../../i18n";
import { ToggleSwitch } from "../../shell";
import { ALWAYS_ANALYZED_CATEGORIES, CATEGORY_IDS, CATEGORY_SCOPE_GROUPS, useCategoryLabel } from "../categories";
import { allSelected } from "./categorySelection";
import { linkStyle } from "./personaDialogs";

export function CategoryScopeEditor({
  selection,
  onChange,
  custom,
  onCustomChange,
}: {
  selection: ReadonlySet<string>;
  onChange: (selection: ReadonlySet<string>) => void;
  custom: boolean;
  onCustomChange: (custom: boolean) => void;
}) {
  const t = useT().personas.categoryScope;
  const label = useCategoryLabel();
  const selectedCount = custom ? CATEGORY_IDS.filter((id) => selection.has(id)).length : CATEGORY_IDS.length;
  const total = CATEGORY_IDS.length;
  const onlySubject = custom && CATEGORY_IDS.every((id) => (id === "SUBJECT") === selection.has(id));
  const setSwitch = (on: boolean) => {
    onCustomChange(!on);
    onChange(allSelected());
  };
  const toggle = (id: string) => {
    const next = new Set(selection);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    onChange(next);
  };

  return (
    <section
      aria-label={t.title}
      style={{ border: "1px solid var(--color-border-default)", borderRadius: "var(--radius-sm)", padding: "var(--space-3)" }}
    >
      <h4 style={{ marginBottom: 4 }}>{t.title}</h4>
      <p style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-secondary)", marginBottom: "var(--space-2)" }}>
        {t.description}
      </p>
      <div style={{ display: "flex", alignItems: "center", gap: "var(--space-2)", marginBottom: "var(--space-2)" }}>
        <div style={{ flex: 1 }}>
          <div>{t.allLabel}</div>
          <div style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>{t.allHint}</div>
        </div>
        <ToggleSwitch checked={!custom} onChange={setSwitch} label={t.allLabel} />
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: "var(--space-3)", marginBottom: "var(--space-2)" }}>
        <span style={{ flex: 1, fontSize: "var(--font-size-caption)", opacity: custom ? 1 : 0.5 }}>
          {interpolate(t.selectedCount, { selected: String(selectedCount), total: String(total) })}
        </span>
        <button type="button" style={linkStyle(selectedCount === total)} disabled={selectedCount === total} onClick={() => setSwitch(true)}>
          {t.selectAll}
        </button>
        <button
          type="button"
          style={linkStyle(onlySubject)}
          disabled={onlySubject}
          onClick={() => {
            onCustomChange(true);
            onChange(new Set(ALWAYS_ANALYZED_CATEGORIES));
          }}
        >
          {t.clearAll}
        </button>
      </div>
      <fieldset
        disabled={!custom}
        style={{
          border: 0,
          padding: 0,
          margin: 0,
          opacity: custom ? 1 : 0.5,
          display: "flex",
          flexDirection: "column",
          gap: "var(--space-2)",
        }}
      >
        {CATEGORY_SCOPE_GROUPS.map((group) => (
          <div key={group.id}>
            <div
              style={{
                fontFamily: "var(--font-family-mono)",
                fontSize: 11,
                textTransform: "uppercase",
                color: "var(--color-text-tertiary)",
                marginBottom: 4,
              }}
            >
              {t.groups[group.id]}
            </div>
            <div style={{ display: "grid", gridTemplateColumns: "repeat(3, minmax(0, 1fr))", gap: 4 }}>
              {group.categories.map((id) => {
                const locked = ALWAYS_ANALYZED_CATEGORIES.includes(id);
                const names = label(id);
                return (
                  <label
                    key={id}
                    title={locked ? t.lockedHint : undefined}
                    style={{ display: "flex", gap: 6, alignItems: "flex-start", fontSize: "var(--font-size-caption)" }}
                  >
                    <input type="checkbox" checked={locked || selection.has(id)} disabled={locked} onChange={() => toggle(id)} />
                    <span>
                      {names.english}
                      {names.localized && (
                        <span style={{ display: "block", color: "var(--color-text-tertiary)", fontSize: 11 }}>{names.localized}</span>
                      )}
                    </span>
                  </label>
                );
              })}
            </div>
          </div>
        ))}
      </fieldset>
    </section>
  );
}
