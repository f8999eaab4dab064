import { useT } from "../../i18n";
import type { AnalysisErrorBoxProps } from "../../library/analysisQueue";
import { connectionErrorText } from "../../shell";
import { ConnectionFeedback } from "../providers/ConnectionFeedback";
import { PinnedModelTip } from "../providers/PinnedModelTip";

/** A failed analysis in the image inspector: what went wrong, a tip for a pinned model, and Retry. */
export function AnalysisErrorBox({ task, provider, onRetry }: AnalysisErrorBoxProps) {
  const t = useT();
  return (
    <ConnectionFeedback
      tone="error"
      summary={task.connectionError ? connectionErrorText(t, task.connectionError) : (task.errorMessage ?? "")}
      detail={task.connectionError?.detail}
    >
      <PinnedModelTip provider={provider} kind={task.connectionError?.kind} />
      <button type="button" className="icon-button" style={{ alignSelf: "flex-start" }} onClick={onRetry}>
        {t.aiScreens.retry}
      </button>
    </ConnectionFeedback>
  );
}
