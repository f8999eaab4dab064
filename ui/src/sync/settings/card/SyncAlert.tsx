import type { ReactNode } from "react";

export function SyncAlert({ children, tone = "danger" }: { children: ReactNode; tone?: "danger" | "warning" | "info" }) {
  return (
    <div className="sync-alert" role="alert" data-tone={tone}>
      {children}
    </div>
  );
}
