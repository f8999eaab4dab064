// jsdom lays nothing out; tests give elements the measurements a browser would.

export interface FakeBox {
  top?: number;
  left?: number;
  width?: number;
  height?: number;
  scrollHeight?: number;
  clientHeight?: number;
  clientWidth?: number;
}

export function fakeLayout(element: Element, box: FakeBox): void {
  const { top = 0, left = 0, width = 0, height = 0 } = box;
  element.getBoundingClientRect = () =>
    ({ top, left, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) }) as DOMRect;
  for (const key of ["scrollHeight", "clientHeight", "clientWidth"] as const) {
    const value = box[key];
    if (value !== undefined) Object.defineProperty(element, key, { configurable: true, value });
  }
}

export function setWindowHeight(height: number): void {
  Object.defineProperty(window, "innerHeight", { configurable: true, value: height });
}
