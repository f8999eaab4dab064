import type { ReactNode } from "react";
import { SemanticSearchProvider } from "../analysis/context";
import { FilterProvider, ImportRunnerProvider, PendingImportsProvider } from "../library/context";
import { PromptBasketProvider } from "../templates/context";
import { TagTranslationProvider } from "../translation/context";
import { OverlayFocusProvider } from "./primitives/overlayFocus";

/** The areas' providers that every screen and the inspector read, in the order they depend on. */
export function AreaProviders({ children }: { children: ReactNode }) {
  return (
    <PendingImportsProvider>
      <ImportRunnerProvider>
        <SemanticSearchProvider>
          <TagTranslationProvider>
            <FilterProvider>
              <OverlayFocusProvider>
                <PromptBasketProvider>{children}</PromptBasketProvider>
              </OverlayFocusProvider>
            </FilterProvider>
          </TagTranslationProvider>
        </SemanticSearchProvider>
      </ImportRunnerProvider>
    </PendingImportsProvider>
  );
}
