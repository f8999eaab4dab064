// The set-up of Vitest files that run analyses against the model-servers stand-in: the stand-in
// with Gemini's key, a fake back end that calls any picture sound and maps it to no persona, an
// asset protocol that reads any picture as three bytes, fresh empty model lists and a fresh
// model chain. The file must also mock "../../endpoints" with `standinEndpointsModule`.
import { start, type ModelServersStandin } from "../../../e2e/standins/modelServers";
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { resetModelChainState } from "../providers/fallbackChain";
import { resetModelListState } from "../providers/modelCatalog";
import { saveFreshModelLists, standinAddress } from "./standinEndpoints";

export const STANDIN_GEMINI_KEY = "test-gemini-key";

export async function startAnalysisStandin(): Promise<{ standin: ModelServersStandin; backEnd: FakeBackEnd }> {
  const standin = await start();
  standinAddress.url = standin.url;
  standin.keys = { gemini: STANDIN_GEMINI_KEY };
  const backEnd = installFakeBackEnd();
  backEnd.answers.set("get_api_key", (args) => (args.provider === "gemini" ? STANDIN_GEMINI_KEY : null));
  backEnd.answers.set("prepare_analysis_picture", () => ({ damaged: false, jpegBase64: null }));
  readPicturesAsThreeBytes();
  backEnd.answers.set("list_persona_source_image_mappings_by_image", () => []);
  saveFreshModelLists(backEnd.settings);
  resetModelListState();
  resetModelChainState();
  return { standin, backEnd };
}

let readsPictures = false;

// The asset protocol is the shell's: here every picture it is asked for answers three bytes.
function readPicturesAsThreeBytes(): void {
  if (readsPictures) return;
  readsPictures = true;
  const passOn = globalThis.fetch;
  globalThis.fetch = (input, init) =>
    String(input instanceof Request ? input.url : input).startsWith("asset://")
      ? Promise.resolve(new Response(new Uint8Array([1, 2, 3])))
      : passOn(input, init);
}
