// The analysis area's pieces that the root mounts. Semantic search fills its provider in; until
// then it only passes its children on.
import type { ReactNode } from "react";

export { OllamaPullProvider } from "./localServer/OllamaPullProvider";
export { DecomposeQueueProvider } from "./queue/DecomposeQueueProvider";
export { UnsupportedModelDialog } from "./queue/UnsupportedModelDialog";

type Children = { children?: ReactNode };

export const SemanticSearchProvider = ({ children }: Children) => <>{children}</>;
