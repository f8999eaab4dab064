// Event subscriptions of the page: listen and once over the transport, the safe tie of a
// subscription to a component's life, and the thumbnail events of the image library.
import { getTransport, type EventCallback, type ShellEvent, type UnlistenFn } from "./transport";

export type { ShellEvent, UnlistenFn } from "./transport";

export const THUMBNAIL_READY_EVENT = "source-image-thumbnail-ready";
export const THUMBNAILS_READY_EVENT = "source-image-thumbnails-ready";
export const SYNC_CLOSE_REQUESTED_EVENT = "sync-close-requested";
export const IMPORT_CLOSE_REQUESTED_EVENT = "import-close-requested";

export interface ThumbnailReadyPayload {
  sourceImageId: string;
}

export interface ThumbnailsReadyPayload {
  sourceImageIds: string[];
}

/** Calls an ending function; neither its throw nor its rejection reaches the caller. */
function endQuietly(end: UnlistenFn): void {
  try {
    const result = end();
    if (result && typeof (result as Promise<unknown>).then === "function") {
      (result as Promise<unknown>).then(undefined, () => {});
    }
  } catch {
    // An ending that fails has nothing left to end.
  }
}

/** Subscribes to every delivery of `event` to any window; resolves to the function that ends it. */
export function listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  try {
    return getTransport().listen(event, handler as EventCallback);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Like listen, for the first delivery only: the subscription ends before the handler runs. */
export async function once<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  let unlisten: UnlistenFn | null = null;
  let ended = false;
  const end = () => {
    if (ended || !unlisten) return;
    ended = true;
    endQuietly(unlisten);
  };
  let fired = false;
  unlisten = await listen<T>(event, (delivery) => {
    if (fired) return;
    fired = true;
    end();
    handler(delivery);
  });
  // A delivery that came before the ending function was known ends it now.
  if (fired) end();
  return end;
}

/**
 * Starts `register` at once and answers a dispose function for an effect's cleanup. Disposed
 * before the registration answers, the subscription is ended as soon as it does; disposing
 * twice ends it once; a failing registration is logged and leaves dispose harmless.
 */
export function effectListener(register: () => Promise<UnlistenFn>): () => void {
  let disposed = false;
  let unlisten: UnlistenFn | null = null;
  let registration: Promise<UnlistenFn>;
  try {
    registration = register();
  } catch (error) {
    registration = Promise.reject(error);
  }
  registration.then(
    (end) => {
      if (disposed) endQuietly(end);
      else unlisten = end;
    },
    (error) => console.error("listener registration failed", error),
  );
  return () => {
    if (disposed) return;
    disposed = true;
    const end = unlisten;
    unlisten = null;
    if (end) endQuietly(end);
  };
}

/** The same routine under the name the shell's components use. */
export const subscribeWithCleanup = effectListener;

/**
 * Subscribes to several events in order and resolves to one function that ends them all. When
 * one subscription fails, those made before it are ended and the failure is raised.
 */
export async function listenEach(subscriptions: ReadonlyArray<readonly [string, (event: ShellEvent<never>) => void]>): Promise<() => void> {
  const ends: UnlistenFn[] = [];
  try {
    for (const [event, handler] of subscriptions) ends.push(await listen(event, handler as (event: ShellEvent<unknown>) => void));
  } catch (error) {
    ends.forEach(endQuietly);
    throw error;
  }
  return () => ends.forEach(endQuietly);
}

/**
 * Hands `callback` the ids of images whose thumbnails are ready, as a list for either event.
 * Resolves to the function that ends both subscriptions; if the second fails the first is ended.
 */
export function listenThumbnailEvents(callback: (sourceImageIds: string[]) => void): Promise<() => void> {
  return listenEach([
    [THUMBNAIL_READY_EVENT, (e: ShellEvent<ThumbnailReadyPayload>) => callback([e.payload.sourceImageId])],
    [THUMBNAILS_READY_EVENT, (e: ShellEvent<ThumbnailsReadyPayload>) => callback(e.payload.sourceImageIds)],
  ]);
}
