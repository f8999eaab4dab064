// The usage screen loads on first use, so the first screen's script does not carry it.
import { Suspense, lazy } from "react";
import { useT } from "../../i18n";

const AnalysisUsageScreen = lazy(() => import("./AnalysisUsageScreen"));

/** The usage analytics under "Analysis & Usage", below the heading the settings screen gives it. */
export function AnalysisUsagePage() {
  const t = useT();
  return (
    <Suspense fallback={<p style={{ color: "var(--color-text-secondary)" }}>{t.analysisUsage.loading}</p>}>
      <AnalysisUsageScreen />
    </Suspense>
  );
}
