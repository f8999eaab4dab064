import { PreflightReportPanel } from "../notices";
import type { ProviderCard } from "./useProviderCard";

/** The pre-flight's report with its Start, Close and Check again. */
export function CardPreflightPanel({
  card,
  report,
  onClosed,
}: {
  card: ProviderCard;
  report: NonNullable<ProviderCard["report"]>;
  onClosed?: () => void;
}) {
  const { api, label, starting, startRun, preflight, resetRun } = card;
  return (
    <PreflightReportPanel
      report={report}
      provider={label}
      canStart={api.canStartAfterPreflight(report)}
      starting={starting}
      onStart={() => startRun("sync")}
      onClose={() => {
        preflight.reset();
        resetRun();
        onClosed?.();
      }}
      onRecheck={() => preflight.mutate()}
    />
  );
}
