// The analysis area's pieces that the root mounts.
export { OllamaPullProvider } from "./localServer/OllamaPullProvider";
export { DecomposeQueueProvider } from "./queue/DecomposeQueueProvider";
export { UnsupportedModelDialog } from "./queue/UnsupportedModelDialog";
export { SemanticSearchProvider } from "./semantic/SemanticSearchProvider";
