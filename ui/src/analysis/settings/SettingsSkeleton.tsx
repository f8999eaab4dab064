/** The cards' outline while a settings page or its data loads. */
export function SettingsSkeleton() {
  return (
    <div aria-busy="true">
      <span className="skeleton-block" style={{ display: "block", height: 72, marginBottom: "var(--space-3)" }} />
      <span className="skeleton-block" style={{ display: "block", height: 180 }} />
    </div>
  );
}
