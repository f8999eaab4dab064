export function TagCloudSkeleton() {
  return (
    <div aria-hidden="true" style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
      {[64, 90, 52, 110, 76, 58, 96, 70].map((width, index) => (
        <span key={index} className="skeleton-block" style={{ width, height: 24, borderRadius: "var(--radius-sm)" }} />
      ))}
    </div>
  );
}
