// The analysis area's pieces that the root mounts. The analysis queue and semantic search fill
// theirs in; until then they only pass their children on.
import type { ReactNode } from "react";

export { OllamaPullProvider } from "./localServer/OllamaPullProvider";

type Children = { children?: ReactNode };

export const DecomposeQueueProvider = ({ children }: Children) => <>{children}</>;
export const SemanticSearchProvider = ({ children }: Children) => <>{children}</>;

/** Shown when the analysis queue finds the chosen model cannot read images; no queue reports it yet. */
export const UnsupportedModelDialog = () => null;
