import type { ReactNode } from "react";
import { useT } from "../../i18n";
import { closeWindow, minimizeWindow, toggleMaximize } from "./windowControls";

/**
 * A window button's glyph: drawn on whole pixels with 1.5 px strokes, where the box-drawing
 * characters of a text font came out as faint, smeared 1 px hairlines.
 */
function Glyph({ children }: { children: ReactNode }) {
  return (
    <svg width={10} height={10} viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth={1.5} aria-hidden="true">
      {children}
    </svg>
  );
}

/** The window's own buttons, where the platform does not draw them. */
export function WindowButtons() {
  const texts = useT().frame.windowButtons;
  return (
    <div className="app-titlebar-windows-controls">
      <button type="button" className="app-titlebar-windows-button" aria-label={texts.minimize} onClick={minimizeWindow}>
        <Glyph>
          <path d="M0 5.25h10" />
        </Glyph>
      </button>
      <button type="button" className="app-titlebar-windows-button" aria-label={texts.maximize} onClick={toggleMaximize}>
        <Glyph>
          <rect x="0.75" y="0.75" width="8.5" height="8.5" rx="1" />
        </Glyph>
      </button>
      <button
        type="button"
        className="app-titlebar-windows-button app-titlebar-windows-button-close"
        aria-label={texts.close}
        onClick={closeWindow}
      >
        <Glyph>
          <path d="M1 1l8 8M9 1l-8 8" strokeLinecap="round" />
        </Glyph>
      </button>
    </div>
  );
}
