// Tag vectors: their byte form in the embedding store, the key they are kept under, and the
// similarity scan over them.

/** The hub id of the sentence-embedding model; every stored vector names the model that made it. */
export const EMBEDDING_MODEL_ID = "Xenova/multilingual-e5-small";

/** The key a tag's vector is kept under: NFC form, trimmed, lower-cased. */
export function tagKeyOf(tag: string): string {
  return tag.normalize("NFC").trim().toLowerCase();
}

/** A vector as little-endian 32-bit floats, one number per byte, as the store takes it. */
export function encodeEmbedding(vector: ArrayLike<number>): number[] {
  const view = new DataView(new ArrayBuffer(vector.length * 4));
  for (let i = 0; i < vector.length; i += 1) view.setFloat32(i * 4, vector[i], true);
  return Array.from(new Uint8Array(view.buffer));
}

/**
 * Reads `dim` components from the start of the bytes. A row that cannot hold them (a dim that is
 * not a positive whole number, or too few bytes) gives null rather than a vector of garbage.
 */
export function decodeEmbedding(bytes: ArrayLike<number>, dim: number): Float32Array | null {
  if (!Number.isInteger(dim) || dim <= 0 || bytes.length < dim * 4) return null;
  const raw = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes as ArrayLike<number>);
  const view = new DataView(raw.buffer, raw.byteOffset, raw.byteLength);
  const vector = new Float32Array(dim);
  for (let i = 0; i < dim; i += 1) vector[i] = view.getFloat32(i * 4, true);
  return vector;
}

/** The dot product of the query with each vector: the cosine, both being unit length. */
export function similarityScores(query: ArrayLike<number>, vectors: ReadonlyMap<string, ArrayLike<number>>): Map<string, number> {
  const scores = new Map<string, number>();
  for (const [key, vector] of vectors) {
    const length = query.length < vector.length ? query.length : vector.length;
    let dot = 0;
    for (let i = 0; i < length; i += 1) dot += query[i] * vector[i];
    scores.set(key, dot);
  }
  return scores;
}

/** The first n vectors by similarity to the query, best first. */
export function rankBySimilarity(query: ArrayLike<number>, vectors: ReadonlyMap<string, ArrayLike<number>>, n = 8): [string, number][] {
  return [...similarityScores(query, vectors)].sort((a, b) => b[1] - a[1]).slice(0, n);
}
