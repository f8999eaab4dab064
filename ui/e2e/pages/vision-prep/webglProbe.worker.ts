// Answers whether a worker of this engine can read the scan's tiles through WebGL.
import { createWebGLTileReader } from "../../../src/analysis/pipeline/prepareImage";

const reader = createWebGLTileReader(1024, 1024);
reader?.dispose();
self.postMessage(reader !== null);
