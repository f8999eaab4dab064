// A test-only page that hands the page's command bridge and sync's modules (formats, drive
// client, run control and the sync engine), loaded as the app loads them, to the browser test.
import * as ipc from "../../../src/ipc";
import { loadSync, type SyncModules } from "../../../src/sync/loadSync";

declare global {
  interface Window {
    quillnookIpc?: typeof ipc;
    quillnookSync?: SyncModules;
  }
}

window.quillnookIpc = ipc;
void loadSync().then((sync) => {
  window.quillnookSync = sync;
  document.body.dataset.ready = "true";
});
