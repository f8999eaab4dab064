// The prompt dock as the root mounts it: the dock and its drag-and-drop library load apart from
// the first screen's script.
import { lazy, Suspense } from "react";

const LazyPromptDock = lazy(() => import("./PromptDock").then((module) => ({ default: module.PromptDock })));

/** The prompt dock; until its script arrives it reserves no room, which the frame reads as 0px. */
export const PromptDock = () => (
  <Suspense fallback={null}>
    <LazyPromptDock />
  </Suspense>
);
