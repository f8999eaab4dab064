import { useT } from "../../i18n";
import { closeWindow, minimizeWindow, toggleMaximize } from "./windowControls";

/** The window's own buttons, where the platform does not draw them. */
export function WindowButtons() {
  const texts = useT().frame.windowButtons;
  return (
    <div className="app-titlebar-windows-controls">
      <button type="button" className="app-titlebar-windows-button" aria-label={texts.minimize} onClick={minimizeWindow}>
        ─
      </button>
      <button type="button" className="app-titlebar-windows-button" aria-label={texts.maximize} onClick={toggleMaximize}>
        ▢
      </button>
      <button
        type="button"
        className="app-titlebar-windows-button app-titlebar-windows-button-close"
        aria-label={texts.close}
        onClick={closeWindow}
      >
        ✕
      </button>
    </div>
  );
}
