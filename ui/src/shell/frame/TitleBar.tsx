import { useRef, type MouseEvent } from "react";
import { AI_PROVIDERS_TARGET, useAppNavigation, viewTitle, type AppView } from "../navigation";
import { useT } from "../../i18n";
import { WindowButtons } from "./WindowButtons";
import {
  EMPTY_PRESS,
  INTERACTIVE_SELECTOR,
  decideTitleBarPress,
  drawsOwnWindowButtons,
  startDragging,
  toggleMaximize,
  type PressRecord,
} from "./windowControls";

/** The title bar's connection mark: whether the vision provider answers, and its one-line label. */
export interface ConnectionStatus {
  connected: boolean;
  label: string;
}

export const TITLE_PREFIX = "quillnook — ";

export function TitleBar({ currentView, status }: { currentView: AppView; status: ConnectionStatus }) {
  const { goToSettings } = useAppNavigation();
  const lastPress = useRef<PressRecord>(EMPTY_PRESS);
  const ownButtons = drawsOwnWindowButtons();
  const t = useT();

  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    const target = event.target instanceof Element ? event.target : null;
    const { outcome, record } = decideTitleBarPress(
      {
        button: event.button,
        detail: event.detail,
        timeStamp: event.timeStamp,
        clientX: event.clientX,
        clientY: event.clientY,
        onControl: target?.closest(INTERACTIVE_SELECTOR) != null,
      },
      lastPress.current,
    );
    lastPress.current = record;
    if (outcome === "drag") startDragging();
    else if (outcome === "toggle-maximize") toggleMaximize();
  };

  return (
    <header className="app-titlebar" aria-label={t.frame.landmarks.titleBar} onMouseDown={onMouseDown}>
      {!ownButtons && <div className="app-titlebar-traffic-light-spacer" aria-hidden="true" />}
      <div className="app-titlebar-title">{TITLE_PREFIX + viewTitle(currentView, t)}</div>
      <button
        type="button"
        className="app-titlebar-status"
        title={t.frame.status.openSettings}
        onClick={() => goToSettings(AI_PROVIDERS_TARGET)}
      >
        <span className="app-titlebar-status-dot" data-connected={status.connected ? "true" : "false"} aria-hidden="true" />
        {status.label}
      </button>
      {ownButtons && <WindowButtons />}
    </header>
  );
}
