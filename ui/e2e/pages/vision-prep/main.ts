// A test-only page that runs the analysis picture preparation on a file of the app's data
// folder, in the page and in the preparation worker, for the window suites and benchmarks.
import { prepareVisionImage as prepareInPage } from "../../../src/analysis/pipeline/prepareImage";
import { prepareInWorker, readVisionImageFile } from "../../../src/analysis/pipeline/visionImage";

interface Prepared {
  mediaType: string;
  /** The prepared bytes in base64. */
  base64: string;
  milliseconds: number;
}

async function run(path: string, limit: number, where: "page" | "worker"): Promise<Prepared> {
  const file = await readVisionImageFile(path);
  const started = performance.now();
  const prepared =
    where === "page" ? await prepareInPage(file.bytes, file.mediaType, limit) : await prepareInWorker(file.bytes, file.mediaType, limit);
  const milliseconds = performance.now() - started;
  let text = "";
  for (let i = 0; i < prepared.bytes.length; i += 0x8000) text += String.fromCharCode(...prepared.bytes.subarray(i, i + 0x8000));
  return { mediaType: prepared.mediaType, base64: btoa(text), milliseconds };
}

declare global {
  interface Window {
    visionPrep?: { run: typeof run };
  }
}

window.visionPrep = { run };
document.body.dataset.ready = "true";
