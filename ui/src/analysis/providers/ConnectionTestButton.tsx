import { useRef, useState } from "react";
import { interpolate, useT } from "../../i18n";
import { connectionErrorText, connectionTestFailure } from "../../shell";
import { ConnectionFeedback, type FeedbackTone } from "./ConnectionFeedback";
import type { ConnectionTestResult } from "./connectionTests";

/** The shared "Test connection" button of the server settings, with its answer under it. */
export function ConnectionTestButton({ run }: { run: () => Promise<ConnectionTestResult | null> }) {
  const t = useT();
  const texts = t.connectionErrors;
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<ConnectionTestResult | null | undefined>(undefined);
  // Only the latest click's answer is shown.
  const latest = useRef(0);

  const test = async () => {
    const click = ++latest.current;
    setResult(undefined);
    setRunning(true);
    let answer: ConnectionTestResult | null;
    try {
      answer = await run();
    } catch (failure) {
      answer = connectionTestFailure(failure);
    }
    if (click !== latest.current) return;
    setResult(answer);
    setRunning(false);
  };

  let feedback: { tone: FeedbackTone; summary: string; detail?: string } | null = null;
  if (result === null) feedback = { tone: "warning", summary: texts.noBaseUrl };
  else if (result?.status === "ok")
    feedback = result.missingModel
      ? { tone: "warning", summary: interpolate(texts.modelMissing, { model: result.missingModel }) }
      : { tone: "success", summary: texts.success };
  else if (result?.status === "error") feedback = { tone: "error", summary: connectionErrorText(t, result.kind), detail: result.detail };

  return (
    <div className="connection-test">
      <button type="button" className="icon-button connection-test-button" onClick={() => void test()} disabled={running}>
        {running ? texts.testing : texts.testButton}
      </button>
      {feedback && <ConnectionFeedback {...feedback} />}
    </div>
  );
}
