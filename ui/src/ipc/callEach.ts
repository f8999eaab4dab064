/**
 * Calls every function with the same arguments. One that throws stops neither the others nor
 * the caller; its error still surfaces as an uncaught error of the page.
 */
export function callEach<A extends unknown[]>(fns: Iterable<(...args: A) => void>, ...args: A): void {
  for (const fn of Array.from(fns)) {
    try {
      fn(...args);
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }
}
