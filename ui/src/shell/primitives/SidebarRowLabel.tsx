import type { ReactNode } from "react";

/** A sidebar row's content: its icon, then its label. */
export function SidebarRowLabel({ icon, children }: { icon: ReactNode; children?: ReactNode }) {
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: "var(--space-2)", minWidth: 0 }}>
      {icon}
      {children}
    </span>
  );
}
