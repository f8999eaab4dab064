// The model call's client libraries load with the first call, not with the first screen. Loaded
// as one graph they were parsed and run in one turn of the page's thread (~60 ms on a slow
// machine, the longest turn of an import burst). Loaded in steps, the helpers the providers'
// libraries share, the provider's library and then the call library, each is its own task and the
// page can draw between them. Last, the call library's code runs once against a model in the page,
// in tasks of its own rather than inside the first real call.
const loading = new Map<string, Promise<void>>();

let warmedUp: Promise<boolean> | null = null;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function providerLibrary(provider: string): Promise<unknown> {
  if (provider === "gemini") return import("@ai-sdk/google");
  if (provider === "anthropic") return import("@ai-sdk/anthropic");
  // OpenAI, the local model server and custom servers all speak through the OpenAI client.
  return import("@ai-sdk/openai");
}

/** Resolves once the libraries a call through `provider` needs are loaded. */
export function loadModelLibraries(provider: string): Promise<void> {
  let load = loading.get(provider);
  if (!load) {
    load = (async () => {
      await import("./sharedModelHelpers");
      await nextTask();
      await providerLibrary(provider);
      await nextTask();
      const { warmUpCallLibrary } = await import("./callLibrary");
      await nextTask();
      await (warmedUp ??= warmUpCallLibrary(nextTask));
      await nextTask();
    })();
    // A failed load (a missing asset) is tried again by the next call.
    load.catch(() => loading.delete(provider));
    loading.set(provider, load);
  }
  return load;
}
