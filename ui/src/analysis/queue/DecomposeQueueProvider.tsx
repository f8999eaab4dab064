import { useQueryClient } from "@tanstack/react-query";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useI18n } from "../../i18n";
import { AnalysisTaskStoreContext, DecomposeQueueContext, type AnalysisTaskStore, type DecomposeQueue } from "../../library/analysisQueue";
import { useToastActions } from "../../shell";
import { timeStageWithRender } from "../../stageTiming";
import { onPageLeave } from "../pipeline/analysisErrors";
import { AnalysisErrorBox } from "./AnalysisErrorBox";
import { createDecomposeQueue, type DecomposeQueueController } from "./decomposeQueue";

/** Runs the page's analyses and gives the library screens their state. */
export function DecomposeQueueProvider({ children }: { children?: ReactNode }) {
  const queryClient = useQueryClient();
  const { t, locale } = useI18n();
  const { showToast } = useToastActions();
  // The queue outlives renders; it reads the newest texts and toast function when it speaks.
  const latest = useRef({ t, locale, showToast });
  latest.current = { t, locale, showToast };
  const [queue] = useState<DecomposeQueueController>(() =>
    createDecomposeQueue({
      queryClient,
      texts: () => latest.current.t,
      locale: () => latest.current.locale,
      showToast: (message, variant) => timeStageWithRender("toast", () => latest.current.showToast(message, variant)),
    }),
  );
  const state = useSyncExternalStore(queue.subscribe, queue.getState);
  const [taskStore] = useState<AnalysisTaskStore>(() => ({ getTasks: queue.getTasks, subscribe: queue.subscribe }));

  // Work in flight ends with the provider and with the page.
  useEffect(() => {
    const removeLeave = onPageLeave(queue.cancelAllAnalyses);
    return () => {
      removeLeave();
      queue.cancelAllAnalyses();
    };
  }, [queue]);

  const value = useMemo<DecomposeQueue>(
    () => ({
      available: true,
      ...state,
      dismissUnsupportedModelDialog: queue.dismissUnsupportedModelDialog,
      enqueueDecompose: queue.enqueueDecompose,
      enqueueDeepen: queue.enqueueDeepen,
      cancelAnalysis: queue.cancelAnalysis,
      cancelAllAnalyses: queue.cancelAllAnalyses,
      holdBatch: queue.holdBatch,
      ErrorBox: AnalysisErrorBox,
    }),
    [state, queue],
  );
  return (
    <AnalysisTaskStoreContext.Provider value={taskStore}>
      <DecomposeQueueContext.Provider value={value}>{children}</DecomposeQueueContext.Provider>
    </AnalysisTaskStoreContext.Provider>
  );
}
