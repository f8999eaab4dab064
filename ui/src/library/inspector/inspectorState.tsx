// Which image the inspector shows, if any; the inspector is mounted once above every view.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

export interface InspectorTarget {
  sourceImageId: string;
  imagePath: string;
  originalName: string | null;
  contextPersonaId?: string;
}

export type InspectorState = ({ open: true } & InspectorTarget) | { open: false };

export interface InspectorValue {
  state: InspectorState;
  openInspector: (target: InspectorTarget) => void;
  closeInspector: () => void;
}

const InspectorContext = createContext<InspectorValue | null>(null);

export function InspectorProvider({ children }: { children?: ReactNode }) {
  const [state, setState] = useState<InspectorState>({ open: false });
  const openInspector = useCallback((target: InspectorTarget) => setState({ ...target, open: true }), []);
  const closeInspector = useCallback(() => setState({ open: false }), []);
  const value = useMemo(() => ({ state, openInspector, closeInspector }), [state, openInspector, closeInspector]);
  return <InspectorContext.Provider value={value}>{children}</InspectorContext.Provider>;
}

export function useInspector(): InspectorValue {
  const value = useContext(InspectorContext);
  if (value === null) throw new Error("useInspector() must be called within an InspectorProvider");
  return value;
}
