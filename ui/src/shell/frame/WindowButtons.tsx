import { closeWindow, minimizeWindow, toggleMaximize } from "./windowControls";

/** The window's own buttons, where the platform does not draw them. */
export function WindowButtons() {
  return (
    <div className="app-titlebar-windows-controls">
      <button type="button" className="app-titlebar-windows-button" aria-label="Minimize" onClick={minimizeWindow}>
        ─
      </button>
      <button type="button" className="app-titlebar-windows-button" aria-label="Maximize" onClick={toggleMaximize}>
        ▢
      </button>
      <button
        type="button"
        className="app-titlebar-windows-button app-titlebar-windows-button-close"
        aria-label="Close"
        onClick={closeWindow}
      >
        ✕
      </button>
    </div>
  );
}
