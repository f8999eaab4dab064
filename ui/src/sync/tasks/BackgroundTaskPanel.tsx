// The cards of long-running background work at the bottom right of every view, and the detail
// dialog of a translation or analysis card.
import { useEffect, useLayoutEffect, useState } from "react";
import { interpolate, useT, type UiTexts } from "../../i18n";
import { CheckIcon, Modal, useAppNavigation, WarningIcon } from "../../shell";
import { BackgroundTaskStore, taskPercent, useBackgroundTasks, type BackgroundTask, type BackgroundTaskList } from "./backgroundTaskStore";
import "./backgroundTasks.css";

export const COMPLETED_FADE_MS = 2_500;
export const COMPLETED_REMOVE_MS = 400;

function statusText(t: UiTexts, task: BackgroundTask, withCounts: boolean): string {
  const texts = t.backgroundTasks[task.type];
  if (task.status === "completed") return texts.done;
  if (task.status === "error") return texts.failed;
  if (!withCounts || !(task.progress.total > 0)) return texts.running;
  return `${texts.running} ${interpolate(t.backgroundTasks.count, { current: task.progress.current, total: task.progress.total })}`;
}

function TaskCard({ task, store, onOpen }: { task: BackgroundTask; store: BackgroundTaskList; onOpen: () => void }) {
  const t = useT();
  const [fading, setFading] = useState(false);

  useEffect(() => {
    if (task.status !== "completed") return;
    const fade = setTimeout(() => setFading(true), COMPLETED_FADE_MS);
    const remove = setTimeout(() => store.dismissTask(task.id), COMPLETED_FADE_MS + COMPLETED_REMOVE_MS);
    return () => {
      clearTimeout(fade);
      clearTimeout(remove);
    };
  }, [task.status, task.id, task.startedAt, store]);

  const status = statusText(t, task, true);
  const text = task.type === "sync" && task.label ? `${task.label}: ${status}` : status;
  const showMessage = task.message && task.status !== "running";
  return (
    <li className="background-task-card" data-status={task.status} data-fading={fading || undefined}>
      <button
        type="button"
        className="background-task-open"
        title={task.type === "sync" ? t.backgroundTasks.openSync : t.backgroundTasks.openDetails}
        onClick={onOpen}
      >
        <span className="background-task-icon" aria-hidden="true">
          {task.status === "completed" ? (
            <CheckIcon size={16} />
          ) : task.status === "error" ? (
            <WarningIcon size={16} />
          ) : (
            <span className="spinner" />
          )}
        </span>
        <span className="background-task-body">
          <span className="background-task-status">{text}</span>
          {task.status === "running" && (
            <span
              className="progress-track background-task-bar"
              role="progressbar"
              aria-valuenow={taskPercent(task)}
              aria-valuemin={0}
              aria-valuemax={100}
            >
              <span className="progress-fill" style={{ display: "block", width: `${taskPercent(task)}%` }} />
            </span>
          )}
          {showMessage && <span className="background-task-message">{task.message}</span>}
        </span>
      </button>
      {task.status === "error" && (
        <button type="button" className="background-task-dismiss" onClick={() => store.dismissTask(task.id)}>
          {t.backgroundTasks.dismiss}
        </button>
      )}
    </li>
  );
}

function TaskDetailDialog({ task, store, onClose }: { task: BackgroundTask; store: BackgroundTaskList; onClose: () => void }) {
  const t = useT();
  const detail = t.backgroundTasks.detail;
  const running = task.status === "running";
  const cancellable = running && (task.onCancel !== null || task.abortController !== null);
  const { current, total } = task.progress;
  return (
    <Modal
      title={task.type === "translate" ? detail.translateTitle : detail.decomposeTitle}
      width={420}
      onCancel={onClose}
      footer={
        <div className="sync-dialog-actions">
          {cancellable && (
            <button
              type="button"
              className="background-task-button"
              data-danger="true"
              onClick={() => {
                store.cancelTask(task.id);
                onClose();
              }}
            >
              {detail.stop}
            </button>
          )}
          <button type="button" className="background-task-button" onClick={onClose}>
            {detail.close}
          </button>
        </div>
      }
    >
      <p className="background-task-detail-status">{statusText(t, task, false)}</p>
      {total > 0 && (
        <>
          <div className="progress-track" role="progressbar" aria-valuenow={taskPercent(task)} aria-valuemin={0} aria-valuemax={100}>
            <div className="progress-fill" style={{ width: `${taskPercent(task)}%` }} />
          </div>
          <p className="background-task-detail-counts">{interpolate(detail.progress, { current, total, percent: taskPercent(task) })}</p>
        </>
      )}
      {task.message && <p className="background-task-message">{task.message}</p>}
      {running && <p className="background-task-hint">{task.type === "translate" ? detail.translateHint : detail.decomposeHint}</p>}
    </Modal>
  );
}

/** The room the cards take above the window's bottom edge, which the toast stack keeps clear of. */
const RESERVED_HEIGHT = "--background-task-reserved-height";

function usePublishedHeight(panel: HTMLUListElement | null) {
  useLayoutEffect(() => {
    const root = document.documentElement.style;
    if (!panel) {
      root.setProperty(RESERVED_HEIGHT, "0px");
      return;
    }
    const publish = () => root.setProperty(RESERVED_HEIGHT, `${Math.ceil(window.innerHeight - panel.getBoundingClientRect().top)}px`);
    publish();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(publish);
    observer?.observe(panel);
    window.addEventListener("resize", publish);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", publish);
      root.setProperty(RESERVED_HEIGHT, "0px");
    };
  }, [panel]);
}

export function BackgroundTaskPanel({ store = BackgroundTaskStore }: { store?: BackgroundTaskList }) {
  const tasks = useBackgroundTasks(store);
  const [panel, setPanel] = useState<HTMLUListElement | null>(null);
  usePublishedHeight(panel);
  const { goToSettings } = useAppNavigation();
  const [open, setOpen] = useState<{ id: string; startedAt: number } | null>(null);
  const detail = open ? tasks.find((task) => task.id === open.id && task.startedAt === open.startedAt) : undefined;

  return (
    <>
      {tasks.length > 0 && (
        <ul ref={setPanel} className="background-task-panel" aria-live="polite">
          {tasks.map((task) => (
            <TaskCard
              key={task.id}
              task={task}
              store={store}
              onOpen={() =>
                task.type === "sync" ? goToSettings({ category: "sync" }) : setOpen({ id: task.id, startedAt: task.startedAt })
              }
            />
          ))}
        </ul>
      )}
      {detail && <TaskDetailDialog task={detail} store={store} onClose={() => setOpen(null)} />}
    </>
  );
}
