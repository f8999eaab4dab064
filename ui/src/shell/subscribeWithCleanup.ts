/**
 * Starts an asynchronous subscription from a mount effect and returns its
 * cleanup at once. A cleanup that runs before the registration answers
 * unsubscribes the moment it does; each registration is disposed exactly once,
 * and neither a throwing nor a rejecting unsubscribe escapes.
 */
export type Unsubscribe = () => unknown;

export function subscribeWithCleanup(register: () => Promise<Unsubscribe>): () => void {
  let disposed = false;
  let unsubscribe: Unsubscribe | null = null;

  const callSafely = (fn: Unsubscribe) => {
    try {
      const result = fn();
      if (result && typeof (result as PromiseLike<unknown>).then === "function") {
        Promise.resolve(result).catch(() => {});
      }
    } catch {
      // A failing unsubscribe must not break the component's teardown.
    }
  };

  let registration: Promise<Unsubscribe>;
  try {
    registration = Promise.resolve(register());
  } catch (error) {
    // A registration that throws before giving a promise counts as a failed one.
    registration = Promise.reject(error);
  }

  registration.then(
    (fn) => {
      if (disposed) callSafely(fn);
      else unsubscribe = fn;
    },
    (error: unknown) => {
      console.error("Event listener registration failed:", error);
    },
  );

  return () => {
    if (disposed) return;
    disposed = true;
    const fn = unsubscribe;
    unsubscribe = null;
    if (fn) callSafely(fn);
  };
}
