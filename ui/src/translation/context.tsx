import type { ReactNode } from "react";

/** Mounted by the root; the background translation engine fills it in. */
export const TagTranslationProvider = ({ children }: { children?: ReactNode }) => <>{children}</>;
