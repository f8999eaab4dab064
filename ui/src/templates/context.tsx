// The template area's pieces that the root mounts. The tag copy menu, the prompt basket and
// its dock fill them in; until then they only pass their children on and reserve no room.
import type { ReactNode } from "react";

type Children = { children?: ReactNode };

export const TagCopyMenuProvider = ({ children }: Children) => <>{children}</>;
export const PromptBasketProvider = ({ children }: Children) => <>{children}</>;

/** The prompt dock; while absent it reserves no room, which the frame reads as 0px. */
export const PromptDock = () => null;
