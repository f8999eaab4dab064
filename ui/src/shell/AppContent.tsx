// The provider stack: the one place where the providers and background pieces of every area
// are mounted around the frame. The nesting decides what each piece can use.
import { DecomposeQueueProvider, OllamaPullProvider, UnsupportedModelDialog } from "../analysis/context";
import { InspectorProvider, RecentlyAddedProvider } from "../library/context";
import { ImportGuards } from "../library/ImportGuards";
import { InspectorModal } from "../library/inspector/InspectorModal";
import { BackgroundTaskPanel, BackgroundTaskReporters, SyncAutoResume, SyncAutoSync, SyncCloseGuard } from "../sync/context";
import { PromptDock } from "../templates/basket/LazyPromptDock";
import { TagCopyMenuProvider } from "../templates/context";
import { AppFrame } from "./AppFrame";
import { AreaProviders } from "./AreaProviders";
import { AppErrorBoundary } from "./errors/AppErrorBoundary";
import { useAppNavigation } from "./navigation";
import { OnboardingFlow } from "./onboarding/OnboardingFlow";
import { usePageReloadedNotice } from "./pageRecovery";
import { ToastProvider, ToastViewport } from "./primitives/toast";
import { TooltipLayer } from "./primitives/tooltip";
import { useApplyAccentColorSetting, useApplyTagColorModeSetting, useApplyThemeSetting } from "./settings/appearance";
import { StartupRepairsNotice } from "./StartupRepairsNotice";
import { useStartupWork } from "./startupWork";
import { ViewScreen } from "./ViewScreen";

// Inside the toast provider, so the notice of a reloaded page can use it.
function PageReloadedNotice() {
  usePageReloadedNotice();
  return null;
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
              <AreaProviders>
                <InspectorProvider>
                  <AppFrame currentView={view} onNavigate={setView}>
                    <ViewScreen view={view} />
                  </AppFrame>
                  <InspectorModal />
                  <AppErrorBoundary scope="onboarding" fallback={null}>
                    <OnboardingFlow />
                  </AppErrorBoundary>
                  <SyncAutoResume />
                  <SyncAutoSync />
                  <BackgroundTaskReporters />
                  <SyncCloseGuard />
                  <ImportGuards />
                </InspectorProvider>
                <PromptDock />
              </AreaProviders>
              <BackgroundTaskPanel />
              <ToastViewport />
              <TooltipLayer />
              <PageReloadedNotice />
              <StartupRepairsNotice />
              <UnsupportedModelDialog />
            </RecentlyAddedProvider>
          </OllamaPullProvider>
        </DecomposeQueueProvider>
      </TagCopyMenuProvider>
    </ToastProvider>
  );
}
