import type { ReactNode } from "react";

/** One figure of the usage screen: a label, the value and an optional caption. */
export function StatTile({ label, value, caption }: { label: string; value: ReactNode; caption?: ReactNode }) {
  return (
    <div className="usage-stat" role="group" aria-label={label}>
      <div className="usage-stat-label">{label}</div>
      <div className="usage-stat-value">{value}</div>
      {caption !== undefined && caption !== null && <div className="usage-caption">{caption}</div>}
    </div>
  );
}
