// The provider stack: the one place where the providers and background pieces of every area
// are mounted around the frame. The nesting decides what each piece can use.
import { useEffect, useRef, type ReactNode } from "react";
import { QueryClientProvider, useQueryClient } from "@tanstack/react-query";
import { DecomposeQueueProvider, OllamaPullProvider, SemanticSearchProvider, UnsupportedModelDialog, warmModelLists } from "../analysis/context";
import { I18nProvider } from "../i18n";
import { commands, unlockSecureStorageAndTrack, unwrapCommandResult } from "../ipc/client";
import { listenThumbnailEvents } from "../ipc/events";
import {
  FilterProvider,
  InspectorOverlay,
  InspectorProvider,
  OverlayFocusProvider,
  PendingImportsProvider,
  RecentlyAddedProvider,
} from "../library/context";
import { invalidateAllImageViews } from "../library/queries";
import {
  BackgroundTaskPanel,
  BackgroundTaskReporters,
  SyncAutoResume,
  SyncAutoSync,
  SyncCloseGuard,
} from "../sync/context";
import { PromptBasketProvider, PromptDock, TagCopyMenuProvider } from "../templates/context";
import { TagTranslationProvider } from "../translation/context";
import { useApplyAccentColorSetting, useApplyTagColorModeSetting, useApplyThemeSetting } from "./settings/appearance";
import { AppFrame } from "./AppFrame";
import { AppErrorBoundary } from "./errors/AppErrorBoundary";
import { AppNavigationProvider, useAppNavigation } from "./navigation";
import { OnboardingFlow } from "./onboarding/OnboardingFlow";
import { queryClient as pageQueryClient } from "./queryClient";
import { subscribeWithCleanup } from "./subscribeWithCleanup";
import { clearThumbnailFailures } from "./thumbnailFailures";
import { ToastProvider, ToastViewport } from "./primitives/toast";
import { ViewScreen } from "./ViewScreen";

/** The start-up work of the root, once per mount. */
function useStartupWork(): void {
  const queryClient = useQueryClient();
  // The development build mounts effects twice to check them; the one-shot work must still
  // run once, while the subscription is simply made again.
  const started = useRef(false);
  useEffect(() => {
    const dispose = subscribeWithCleanup(() =>
      listenThumbnailEvents((ids) => {
        clearThumbnailFailures(ids);
        void invalidateAllImageViews(queryClient);
      }),
    );
    if (!started.current) {
      started.current = true;
      commands
        .regenerateMissingThumbnails()
        .then(unwrapCommandResult)
        .catch((error: unknown) => console.error("regenerateMissingThumbnails failed", error));
      void warmModelLists();
      unlockSecureStorageAndTrack().catch((error: unknown) => console.error("unlockSecureStorage failed", error));
    }
    return dispose;
  }, [queryClient]);
}

function Nest({ children }: { children: ReactNode }) {
  return (
    <PendingImportsProvider>
      <SemanticSearchProvider>
        <TagTranslationProvider>
          <FilterProvider>
            <OverlayFocusProvider>
              <PromptBasketProvider>{children}</PromptBasketProvider>
            </OverlayFocusProvider>
          </FilterProvider>
        </TagTranslationProvider>
      </SemanticSearchProvider>
    </PendingImportsProvider>
  );
}

export function AppContent() {
  const { view, setView } = useAppNavigation();
  useApplyThemeSetting();
  useApplyAccentColorSetting();
  useApplyTagColorModeSetting();
  useStartupWork();

  return (
    <ToastProvider>
      <TagCopyMenuProvider>
        <DecomposeQueueProvider>
          <OllamaPullProvider>
            <RecentlyAddedProvider>
              <Nest>
                <InspectorProvider>
                  <AppFrame currentView={view} onNavigate={setView}>
                    <ViewScreen view={view} />
                  </AppFrame>
                  <InspectorOverlay />
                  <AppErrorBoundary scope="onboarding" fallback={null}>
                    <OnboardingFlow />
                  </AppErrorBoundary>
                  <SyncAutoResume />
                  <SyncAutoSync />
                  <BackgroundTaskReporters />
                  <SyncCloseGuard />
                </InspectorProvider>
                <PromptDock />
              </Nest>
              <BackgroundTaskPanel />
              <ToastViewport />
              <UnsupportedModelDialog />
            </RecentlyAddedProvider>
          </OllamaPullProvider>
        </DecomposeQueueProvider>
      </TagCopyMenuProvider>
    </ToastProvider>
  );
}

export function AppRoot({ client = pageQueryClient }: { client?: typeof pageQueryClient }) {
  return (
    <AppErrorBoundary scope="app">
      <I18nProvider>
        <QueryClientProvider client={client}>
          <AppNavigationProvider>
            <AppContent />
          </AppNavigationProvider>
        </QueryClientProvider>
      </I18nProvider>
    </AppErrorBoundary>
  );
}
