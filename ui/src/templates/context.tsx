// The template area's pieces that the root mounts, the tag copy menu, the prompt basket and its
// dock, and the basket hooks the tag chips use. The dock and its drag-and-drop library load apart
// from the first screen's script.
import { lazy, Suspense } from "react";

export { TagCopyMenuProvider, useTagCopyMenu, type TagCopyMenu } from "./basket/tagCopyMenu";
export {
  PromptBasketProvider,
  usePromptBasket,
  useOptionalPromptBasket,
  type DockMode,
  type PromptBasket,
} from "./basket/promptBasketContext";

const LazyPromptDock = lazy(() => import("./basket/PromptDock").then((module) => ({ default: module.PromptDock })));

/** The prompt dock; until its script arrives it reserves no room, which the frame reads as 0px. */
export const PromptDock = () => (
  <Suspense fallback={null}>
    <LazyPromptDock />
  </Suspense>
);
