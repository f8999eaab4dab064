import type { ReactNode } from "react";

export function SidebarRow({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" className="sidebar-row" data-active={active ? "true" : "false"} onClick={onClick}>
      {children}
    </button>
  );
}
