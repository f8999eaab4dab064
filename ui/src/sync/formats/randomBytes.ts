// The one source of random bytes of the sync formats and the sign-in. Tests swap it to make
// sealed bytes and sign-in values reproducible; the page always uses the system's generator.
type RandomSource = (length: number) => Uint8Array<ArrayBuffer>;

const systemRandom: RandomSource = (length) => crypto.getRandomValues(new Uint8Array(length));

let source: RandomSource = systemRandom;

export function randomBytes(length: number): Uint8Array<ArrayBuffer> {
  const bytes = source(length);
  if (bytes.length !== length) throw new Error(`random source gave ${bytes.length} bytes, not ${length}`);
  return bytes;
}

/** Tests only: replaces the generator; null restores the system's. */
export function setRandomSourceForTests(next: RandomSource | null): void {
  source = next ?? systemRandom;
}
