import { useQueryClient } from "@tanstack/react-query";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useT } from "../../i18n";
import { appSettingQueryKey, useToastActions, writeAppSetting, type AppSettingKey } from "../../shell";
import { isAbortError } from "../providers/modelCallErrors";
import { describePullError, pullOllamaModel, type OllamaPullProgress } from "./ollamaClient";

export type PullKind = "vision" | "translation";

export const PULL_MODEL_SETTING_KEYS: Readonly<Record<PullKind, AppSettingKey>> = {
  vision: "ollama_model",
  translation: "ollama_translation_model",
};

export interface OllamaPullTask {
  status: "pulling" | "completed" | "cancelled" | "error";
  progress?: OllamaPullProgress;
  errorMessage?: string;
}

export interface OllamaPullValue {
  tasks: Readonly<Record<string, OllamaPullTask>>;
  startPull: (name: string, baseUrl: string, kind?: PullKind) => void;
  cancelPull: (name: string) => void;
}

const OllamaPullContext = createContext<OllamaPullValue | null>(null);

export function useOllamaPull(): OllamaPullValue {
  const value = useContext(OllamaPullContext);
  if (value === null) throw new Error("useOllamaPull() must be used within an OllamaPullProvider");
  return value;
}

/** One redraw per frame at most: a download reports many lines per frame. */
function useFrameBatchedProgress(apply: (updates: Map<string, OllamaPullProgress>) => void) {
  const pending = useRef(new Map<string, OllamaPullProgress>());
  const frame = useRef<number | null>(null);
  const flush = useCallback(() => {
    frame.current = null;
    if (pending.current.size === 0) return;
    const updates = pending.current;
    pending.current = new Map();
    apply(updates);
  }, [apply]);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  const push = useCallback(
    (name: string, progress: OllamaPullProgress) => {
      pending.current.set(name, progress);
      frame.current ??= requestAnimationFrame(flush);
    },
    [flush],
  );
  const drop = useCallback((name: string) => pending.current.delete(name), []);
  return { push, drop };
}

/** The local model downloads of the whole page, each with its own abort controller. */
export function OllamaPullProvider({ children }: { children?: ReactNode }) {
  const queryClient = useQueryClient();
  const { showToast } = useToastActions();
  const pullTexts = useT().ollamaPull;
  const texts = useRef(pullTexts);
  texts.current = pullTexts;
  const [tasks, setTasks] = useState<Record<string, OllamaPullTask>>({});
  const controllers = useRef(new Map<string, AbortController>());

  const setTask = useCallback((name: string, task: OllamaPullTask) => setTasks((current) => ({ ...current, [name]: task })), []);
  const applyProgress = useCallback((updates: Map<string, OllamaPullProgress>) => {
    setTasks((current) => {
      const next = { ...current };
      for (const [name, progress] of updates) if (next[name]?.status === "pulling") next[name] = { status: "pulling", progress };
      return next;
    });
  }, []);
  const progress = useFrameBatchedProgress(applyProgress);

  const startPull = useCallback(
    (name: string, baseUrl: string, kind: PullKind = "vision") => {
      if (controllers.current.has(name)) return;
      const controller = new AbortController();
      controllers.current.set(name, controller);
      setTask(name, { status: "pulling" });
      void (async () => {
        try {
          await pullOllamaModel(baseUrl, name, (line) => progress.push(name, line), controller.signal);
          progress.drop(name);
          setTask(name, { status: "completed" });
          const key = PULL_MODEL_SETTING_KEYS[kind];
          try {
            await writeAppSetting(key, name);
            await queryClient.invalidateQueries({ queryKey: appSettingQueryKey(key) });
          } catch (error) {
            console.warn("Failed to auto-select the freshly-pulled model:", error);
          }
          await queryClient.invalidateQueries({ queryKey: ["ollama", "local-models"] });
        } catch (error) {
          progress.drop(name);
          if (controller.signal.aborted || isAbortError(error)) {
            setTask(name, { status: "cancelled" });
          } else {
            const errorMessage = describePullError(error, texts.current);
            setTask(name, { status: "error", errorMessage });
            showToast(errorMessage, "error");
          }
        } finally {
          controllers.current.delete(name);
        }
      })();
    },
    [progress, queryClient, setTask, showToast],
  );

  const cancelPull = useCallback((name: string) => controllers.current.get(name)?.abort(), []);

  useEffect(() => {
    const running = controllers.current;
    const abortAll = () => {
      for (const controller of running.values()) controller.abort();
    };
    window.addEventListener("pagehide", abortAll);
    window.addEventListener("beforeunload", abortAll);
    return () => {
      window.removeEventListener("pagehide", abortAll);
      window.removeEventListener("beforeunload", abortAll);
      abortAll();
    };
  }, []);

  const value = useMemo(() => ({ tasks, startPull, cancelPull }), [tasks, startPull, cancelPull]);
  return <OllamaPullContext.Provider value={value}>{children}</OllamaPullContext.Provider>;
}
