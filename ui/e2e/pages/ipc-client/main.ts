// A test-only page that hands the page's command bridge to the browser test.
import * as ipc from "../../../src/ipc";

declare global {
  interface Window {
    quillnookIpc?: typeof ipc;
  }
}

window.quillnookIpc = ipc;
document.body.dataset.ready = "true";
