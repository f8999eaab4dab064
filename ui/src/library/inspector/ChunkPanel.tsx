// The inspector's analysis section: run or follow the analysis of one image and work on its
// prompt chunks (read, edit, copy, deepen, delete by emptying, add a custom chunk).
import { useEffect, useMemo, useState } from "react";
import { useCreatePromptChunk, useDeletePromptChunk, usePromptChunks, useUpdatePromptChunk } from "../../analysis/promptChunkQueries";
import { formatCount, interpolate, useI18n, useT } from "../../i18n";
import { useLatestTokenUsageForImage } from "../../usage/queries";
import { isBusyTask, useDecomposeQueue, type AnalysisUsage } from "../analysisQueue";
import { useCategoryLabel } from "../categories";
import { formatDuration, formatStoredDate } from "../format";
import { providerName } from "../../analysis/providers/providerKinds";
import { ChunkEditor } from "./ChunkEditor";
import { RedecomposeDialog } from "./RedecomposeDialog";

export interface ChunkPanelProps {
  sourceImageId: string;
  imagePath: string;
  provider: string;
  onTagClick: (tag: string) => void;
}

export function ChunkPanel({ sourceImageId, imagePath, provider, onTagClick }: ChunkPanelProps) {
  const { locale } = useI18n();
  const chunks = usePromptChunks(sourceImageId);
  const update = useUpdatePromptChunk();
  const create = useCreatePromptChunk(sourceImageId);
  const remove = useDeletePromptChunk();
  const queue = useDecomposeQueue();
  const categoryLabel = useCategoryLabel();
  const t = useT();
  const deepenTexts = t.deepen;
  const texts = t.inspector.chunks;
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const [redecomposeOpen, setRedecomposeOpen] = useState(false);

  const task = queue.tasks[sourceImageId];
  const busy = isBusyTask(task);
  const visible = useMemo(() => (chunks.data ?? []).filter((chunk) => !hidden.has(chunk.id)), [chunks.data, hidden]);
  const hasChunks = visible.length > 0;

  // Hidden ids that the list no longer holds are forgotten.
  useEffect(() => {
    if (!chunks.data) return;
    const live = new Set(chunks.data.map((chunk) => chunk.id));
    setHidden((current) => {
      const kept = [...current].filter((id) => live.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [chunks.data]);

  const queuedUsage = queue.lastUsage[sourceImageId];
  const stored = useLatestTokenUsageForImage(sourceImageId, !queuedUsage).data;
  const usage: AnalysisUsage | null =
    queuedUsage ??
    (stored
      ? {
          promptTokens: stored.promptTokens,
          completionTokens: stored.completionTokens,
          totalTokens: stored.totalTokens,
          durationMs: stored.durationMs,
          provider: stored.provider,
          modelName: stored.modelName,
          createdAt: stored.createdAt,
        }
      : null);

  const runningCount = Object.values(queue.tasks).filter(isBusyTask).length;
  const number = (value: number) => formatCount(locale, value);
  const analyse = () => {
    if (hasChunks) setRedecomposeOpen(true);
    else queue.enqueueDecompose({ sourceImageId, imagePath, provider, mode: "replace" });
  };
  const commit = async (id: string, text: string): Promise<void> => {
    if (text === "") {
      setHidden((current) => new Set(current).add(id));
      remove.mutate(id);
    } else {
      await update.mutateAsync({ id, textEn: text });
    }
  };

  if (chunks.isPending) return <p style={{ color: "var(--color-text-secondary)" }}>{texts.loading}</p>;
  if (chunks.isError) return <p role="alert">{chunks.error.message}</p>;

  const deepenCategory =
    task?.kind === "deepen" && task.category
      ? (() => {
          const label = categoryLabel(task.category);
          return label.localized ?? label.english;
        })()
      : null;

  return (
    <div style={{ display: "flex", flexDirection: "column", gap: "var(--space-3)" }}>
      {busy ? (
        <div style={{ display: "flex", alignItems: "center", gap: 8, flexWrap: "wrap" }}>
          <span className="spinner" style={{ width: 14, height: 14 }} />
          <span>{deepenCategory ? interpolate(deepenTexts.running, { category: deepenCategory }) : texts.analyzing}</span>
          <button type="button" className="icon-button" onClick={() => queue.cancelAnalysis(sourceImageId)}>
            {texts.cancel}
          </button>
          {runningCount > 1 && (
            <button type="button" className="icon-button" onClick={queue.cancelAllAnalyses}>
              {interpolate(texts.cancelAll, { count: runningCount })}
            </button>
          )}
        </div>
      ) : task?.status === "error" ? (
        <queue.ErrorBox task={task} provider={provider} onRetry={analyse} />
      ) : (
        <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
          <button
            type="button"
            className="accent-glass-button"
            disabled={!queue.available}
            style={{ alignSelf: "flex-start", padding: "6px 12px", borderRadius: "var(--radius-sm)", opacity: queue.available ? 1 : 0.5 }}
            onClick={analyse}
          >
            {hasChunks ? texts.redecompose : texts.decompose}
          </button>
          {usage && (
            <div style={{ fontSize: "var(--font-size-caption)", color: "var(--color-text-tertiary)" }}>
              <div>{formatStoredDate(usage.createdAt)}</div>
              <div>{`${providerName(usage.provider, t)} · ${usage.modelName}`}</div>
              <div>
                {interpolate(texts.usage, {
                  tokens: number(usage.totalTokens),
                  input: number(usage.promptTokens),
                  output: number(usage.completionTokens),
                  duration: formatDuration(usage.durationMs),
                })}
              </div>
            </div>
          )}
        </div>
      )}

      {visible.map((chunk) => (
        <ChunkEditor
          key={chunk.id}
          chunk={{ id: chunk.id, category: chunk.category, text: chunk.textEn }}
          onTagClick={onTagClick}
          onCommit={commit}
          disabled={busy}
          onDeepen={queue.available ? (category) => queue.enqueueDeepen({ sourceImageId, imagePath, provider, category }) : undefined}
        />
      ))}

      {hasChunks && (
        <div>
          <button
            type="button"
            className="icon-button"
            disabled={busy || create.isPending}
            style={{ opacity: busy || create.isPending ? 0.5 : 1, padding: "4px 10px" }}
            onClick={() => create.mutate({ category: "CUSTOM", textEn: "", confidence: 1 })}
          >
            {texts.addCustom}
          </button>
          {create.error && (
            <p role="alert" style={{ color: "var(--color-danger)", fontSize: "var(--font-size-caption)" }}>
              {create.error.message}
            </p>
          )}
        </div>
      )}

      {redecomposeOpen && (
        <RedecomposeDialog
          onChoose={(mode) => {
            setRedecomposeOpen(false);
            queue.enqueueDecompose({ sourceImageId, imagePath, provider, mode });
          }}
          onCancel={() => setRedecomposeOpen(false)}
        />
      )}
    </div>
  );
}
