// The usage screen is a script of its own, so the first screen's script does not carry it. It is
// fetched once the page is first idle; once it is there, the screen renders without suspending,
// since a suspended screen is revealed only after the fallback has shown for a while.
import { Suspense, lazy } from "react";
import { useT } from "../../i18n";

type ScreenModule = typeof import("./AnalysisUsageScreen");
let loaded: ScreenModule | null = null;
const loadScreen = () => import("./AnalysisUsageScreen").then((module) => (loaded = module));
const LazyScreen = lazy(loadScreen);
if (typeof requestIdleCallback === "function") requestIdleCallback(() => void loadScreen());

/** The usage analytics under "Analysis & Usage", below the heading the settings screen gives it. */
export function AnalysisUsagePage() {
  const t = useT();
  if (loaded) return <loaded.default />;
  return (
    <Suspense fallback={<p style={{ color: "var(--color-text-secondary)" }}>{t.analysisUsage.loading}</p>}>
      <LazyScreen />
    </Suspense>
  );
}
