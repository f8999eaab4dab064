// The shell's window operations on the page's own window, and which window buttons the page
// draws itself. The frame fires each operation without waiting for it: a failure reaches the
// error reporter as an unhandled rejection.
import { invoke } from "../../ipc/transport";

const WINDOW_LABEL = "main";

function windowCommand(command: string): void {
  void invoke(`plugin:window|${command}`, { label: WINDOW_LABEL });
}

export const startDragging = () => windowCommand("start_dragging");
export const toggleMaximize = () => windowCommand("toggle_maximize");
export const minimizeWindow = () => windowCommand("minimize");
export const closeWindow = () => windowCommand("close");

export interface PlatformFacts {
  platform: string;
  userAgent: string;
}

function browserPlatform(): PlatformFacts {
  return { platform: navigator.platform ?? "", userAgent: navigator.userAgent ?? "" };
}

export function isWindowsPlatform({ platform, userAgent }: PlatformFacts = browserPlatform()): boolean {
  if (platform !== "") return platform.toLowerCase().startsWith("win");
  return /\bWindows\b/.test(userAgent);
}

/** Linux desktops get no native buttons beside the page's title bar, as on Windows. */
export function isLinuxPlatform({ platform, userAgent }: PlatformFacts = browserPlatform()): boolean {
  if (platform !== "") return platform.toLowerCase().startsWith("linux");
  return /\bLinux\b/.test(userAgent) && !/\bAndroid\b/.test(userAgent);
}

/** The page draws minimise, maximise and close itself wherever the native ones are not shown. */
export function drawsOwnWindowButtons(facts: PlatformFacts = browserPlatform()): boolean {
  return isWindowsPlatform(facts) || isLinuxPlatform(facts);
}

export interface PressRecord {
  time: number;
  x: number;
  y: number;
}

export const EMPTY_PRESS: PressRecord = { time: 0, x: 0, y: 0 };
export const DOUBLE_PRESS_MS = 400;
export const DOUBLE_PRESS_SLOP_PX = 4;
export const INTERACTIVE_SELECTOR = "button, a, input, select, textarea, [role='button']";

export type PressOutcome = "ignore" | "drag" | "toggle-maximize";

export interface TitleBarPress {
  button: number;
  detail: number;
  timeStamp: number;
  clientX: number;
  clientY: number;
  /** Whether the pressed element or an ancestor is a control. */
  onControl: boolean;
}

/** What a press on the title bar does, and the press record after it. */
export function decideTitleBarPress(press: TitleBarPress, last: PressRecord): { outcome: PressOutcome; record: PressRecord } {
  if (press.button !== 0 || press.onControl) return { outcome: "ignore", record: last };
  const double =
    press.detail >= 2 ||
    (press.timeStamp - last.time < DOUBLE_PRESS_MS &&
      Math.abs(press.clientX - last.x) <= DOUBLE_PRESS_SLOP_PX &&
      Math.abs(press.clientY - last.y) <= DOUBLE_PRESS_SLOP_PX);
  if (double) return { outcome: "toggle-maximize", record: EMPTY_PRESS };
  return { outcome: "drag", record: { time: press.timeStamp, x: press.clientX, y: press.clientY } };
}
