import { describe, expect, it } from "vitest";
import { EMPTY_PRESS, decideTitleBarPress, drawsOwnWindowButtons, isWindowsPlatform, type TitleBarPress } from "./windowControls";

const press = (over: Partial<TitleBarPress>): TitleBarPress => ({
  button: 0,
  detail: 1,
  timeStamp: 10_000,
  clientX: 500,
  clientY: 20,
  onControl: false,
  ...over,
});
const last = { time: 9_601, x: 496, y: 16 };

describe("a press on the title bar", () => {
  it.each([
    { name: "399 ms and 4 px after the last drag: maximise", p: press({ timeStamp: 10_000 }), outcome: "toggle-maximize" },
    { name: "400 ms after: another drag", p: press({ timeStamp: 10_001 }), outcome: "drag" },
    { name: "5 px across: another drag", p: press({ clientX: 501 }), outcome: "drag" },
    { name: "5 px down: another drag", p: press({ clientY: 21 }), outcome: "drag" },
    { name: "the system's own double click: maximise", p: press({ timeStamp: 50_000, detail: 2 }), outcome: "toggle-maximize" },
    { name: "right button: nothing", p: press({ button: 2 }), outcome: "ignore" },
    { name: "on a button: nothing", p: press({ onControl: true, detail: 2 }), outcome: "ignore" },
  ])("$name", ({ p, outcome }) => {
    expect(decideTitleBarPress(p, last).outcome).toBe(outcome);
  });

  it("records a drag, and a double press clears the record", () => {
    const drag = decideTitleBarPress(press({ timeStamp: 20_000 }), last);
    expect(drag.record).toEqual({ time: 20_000, x: 500, y: 20 });
    const double = decideTitleBarPress(press({ timeStamp: 20_100 }), drag.record);
    expect(double).toEqual({ outcome: "toggle-maximize", record: EMPTY_PRESS });
    expect(decideTitleBarPress(press({ timeStamp: 20_200 }), double.record).outcome).toBe("drag");
  });
});

describe("which window buttons the page draws", () => {
  it.each([
    { platform: "Win32", userAgent: "", windows: true, own: true },
    { platform: "", userAgent: "Mozilla/5.0 (Windows NT 10.0)", windows: true, own: true },
    { platform: "MacIntel", userAgent: "Windows", windows: false, own: false },
    { platform: "Linux x86_64", userAgent: "", windows: false, own: true },
    { platform: "", userAgent: "Mozilla/5.0 (X11; Linux x86_64)", windows: false, own: true },
    { platform: "", userAgent: "Mozilla/5.0 (Macintosh)", windows: false, own: false },
  ])("$platform / $userAgent", ({ platform, userAgent, windows, own }) => {
    expect(isWindowsPlatform({ platform, userAgent })).toBe(windows);
    expect(drawsOwnWindowButtons({ platform, userAgent })).toBe(own);
  });
});
