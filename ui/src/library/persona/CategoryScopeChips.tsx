import { useT } from "../../i18n";
import { ANALYSIS_CATEGORY_KEYS, resolveCategoryScope, useCategoryLabel } from "../categories";
import { isAllCategories } from "./categorySelection";

export function CategoryScopeChips({ scope }: { scope: readonly string[] | null }) {
  const allLabel = useT().personas.categoryScope.allLabel;
  const title = useT().personas.categoryScope.title;
  const label = useCategoryLabel();
  const resolved = resolveCategoryScope(scope);
  const pill = { padding: "1px 8px", borderRadius: 999, background: "var(--color-bg-section)", fontSize: 11 } as const;
  return (
    <div aria-label={title} title={title} style={{ display: "flex", flexWrap: "wrap", gap: 4, alignItems: "center" }}>
      {isAllCategories(resolved) ? (
        <span style={pill}>{allLabel}</span>
      ) : (
        <>
          <span
            style={{ fontFamily: "var(--font-family-mono)", fontSize: 11 }}
          >{`${resolved.length}/${ANALYSIS_CATEGORY_KEYS.length}`}</span>
          {resolved.map((key) => {
            const names = label(key);
            return (
              <span key={key} style={pill} title={names.localized ? `${names.english} · ${names.localized}` : names.english}>
                {names.localized ?? names.english}
              </span>
            );
          })}
        </>
      )}
    </div>
  );
}
