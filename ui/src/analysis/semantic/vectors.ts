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

/** Whether `dim` floats fit in the bytes: a dim that is not a positive whole number, or too few bytes, cannot. */
export function embeddingFits(bytes: ArrayLike<number>, dim: number): boolean {
  return Number.isInteger(dim) && dim > 0 && bytes.length >= dim * 4;
}

/**
 * Reads `dim` components from the start of the bytes. A row that cannot hold them (a dim that is
 * not a positive whole number, or too few bytes) gives null rather than a vector of garbage.
 */
export function decodeEmbedding(bytes: ArrayLike<number>, dim: number): Float32Array | null {
  if (!embeddingFits(bytes, dim)) return null;
  const raw = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes as ArrayLike<number>);
  const view = new DataView(raw.buffer, raw.byteOffset, raw.byteLength);
  const vector = new Float32Array(dim);
  for (let i = 0; i < dim; i += 1) vector[i] = view.getFloat32(i * 4, true);
  return vector;
}

// On a little-endian machine (all the app runs on) the store's bytes are the floats' own, so a
// row is copied into place byte by byte instead of being read back float by float.
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** The dot product of the first `length` components, summed in order (so a scan gives the same bits as a plain loop). */
function dot(query: ArrayLike<number>, data: ArrayLike<number>, base: number, length: number): number {
  let sum = 0;
  let i = 0;
  for (; i + 4 <= length; i += 4) {
    sum += query[i] * data[base + i];
    sum += query[i + 1] * data[base + i + 1];
    sum += query[i + 2] * data[base + i + 2];
    sum += query[i + 3] * data[base + i + 3];
  }
  for (; i < length; i += 1) sum += query[i] * data[base + i];
  return sum;
}

interface KeyRows {
  rows: Int32Array;
  first: Map<string, number>;
  next: Int32Array;
  /** Rows below this were looked for in the list already. */
  seen: number;
  dropped: number;
}

/**
 * The vectors by tag key, held as the rows of one matrix: at library scale that is tens of
 * thousands of vectors, which as separate arrays cost an allocation each and scan slowly.
 * A vector whose length differs from the first one's is kept apart and scanned on its own.
 * Entries are only added or replaced.
 */
export class TagVectors implements ReadonlyMap<string, Float32Array> {
  private dim = 0;
  private rows = new Map<string, number>();
  private rowCount = 0;
  private data = new Float32Array(0);
  private keyOfRow: string[] = [];
  /** Counts rows given up (a key whose vector changed length), which invalidates kept row lists. */
  private dropped = 0;
  private odd = new Map<string, Float32Array>();
  // The rows of each key list a search scores against, brought up to date as rows are added.
  private lists = new WeakMap<readonly string[], KeyRows>();

  get size(): number {
    return this.rows.size + this.odd.size;
  }

  has(key: string): boolean {
    return this.rows.has(key) || this.odd.has(key);
  }

  get(key: string): Float32Array | undefined {
    const row = this.rows.get(key);
    return row === undefined ? this.odd.get(key) : this.data.subarray(row * this.dim, (row + 1) * this.dim);
  }

  /** Makes room for `more` rows of `dim` components at once, ahead of a bulk read. */
  reserve(more: number, dim: number): void {
    if (this.dim === 0 && Number.isInteger(dim) && dim > 0) this.dim = dim;
    if (dim !== this.dim || this.dim === 0) return;
    const needed = (this.rowCount + more) * dim;
    if (needed <= this.data.length) return;
    const grown = new Float32Array(Math.max(needed, this.data.length * 2));
    grown.set(this.data.subarray(0, this.rowCount * dim));
    this.data = grown;
  }

  /** The row for a key of the matrix's length, made when missing; undefined for another length. */
  private rowFor(key: string, length: number): number | undefined {
    if (this.dim === 0 && length > 0) this.dim = length;
    if (length !== this.dim || length === 0) {
      // Its old row, if any, stays unused: only a model of another shape changes a length.
      if (this.rows.delete(key)) this.dropped += 1;
      return undefined;
    }
    this.odd.delete(key);
    let row = this.rows.get(key);
    if (row === undefined) {
      this.reserve(1, length);
      row = this.rowCount;
      this.rowCount += 1;
      this.rows.set(key, row);
      this.keyOfRow[row] = key;
    }
    return row;
  }

  set(key: string, vector: ArrayLike<number>): this {
    const row = this.rowFor(key, vector.length);
    if (row === undefined) this.odd.set(key, Float32Array.from(vector));
    else this.data.set(vector, row * this.dim);
    return this;
  }

  /** Decodes a stored row's bytes (`encodeEmbedding`'s form) into place; false when they cannot hold `dim` floats. */
  setBytes(key: string, bytes: ArrayLike<number>, dim: number): boolean {
    if (!embeddingFits(bytes, dim)) return false;
    const row = LITTLE_ENDIAN ? this.rowFor(key, dim) : undefined;
    if (row === undefined) {
      this.set(key, decodeEmbedding(bytes, dim)!);
      return true;
    }
    const target = new Uint8Array(this.data.buffer, row * dim * 4, dim * 4);
    for (let i = 0; i < target.length; i += 1) target[i] = bytes[i];
    return true;
  }

  /** The row of each key in the list, -1 where it has none; kept per list and updated with the rows added since. */
  private rowsOf(keys: readonly string[]): Int32Array {
    let list = this.lists.get(keys);
    if (list === undefined || list.dropped !== this.dropped) {
      const rows = new Int32Array(keys.length);
      // Each key's first place in the list, and from each place the next place of the same key.
      const first = new Map<string, number>();
      const next = new Int32Array(keys.length);
      for (let at = keys.length - 1; at >= 0; at -= 1) {
        rows[at] = this.rows.get(keys[at]) ?? -1;
        next[at] = first.get(keys[at]) ?? -1;
        first.set(keys[at], at);
      }
      list = { rows, first, next, seen: this.rowCount, dropped: this.dropped };
      this.lists.set(keys, list);
    }
    for (let row = list.seen; row < this.rowCount; row += 1)
      for (let at = list.first.get(this.keyOfRow[row]) ?? -1; at >= 0; at = list.next[at]) list.rows[at] = row;
    list.seen = this.rowCount;
    return list.rows;
  }

  /**
   * The similarity of the query to each key of the list, in the list's order, 0 where a key has
   * no vector (the ranking counts a missing similarity as 0).
   */
  scoresOf(query: ArrayLike<number>, keys: readonly string[]): Float64Array {
    const rows = this.rowsOf(keys);
    const out = new Float64Array(keys.length);
    const { data, dim } = this;
    const length = query.length < dim ? query.length : dim;
    if (keys.length * 2 >= this.rowCount) {
      // Most rows are wanted: the matrix is read once from start to end, which the memory
      // system streams, and each key takes its row's result.
      const byRow = new Float64Array(this.rowCount);
      for (let row = 0; row < this.rowCount; row += 1) byRow[row] = dot(query, data, row * dim, length);
      for (let at = 0; at < keys.length; at += 1) if (rows[at] >= 0) out[at] = byRow[rows[at]];
    } else for (let at = 0; at < keys.length; at += 1) if (rows[at] >= 0) out[at] = dot(query, data, rows[at] * dim, length);
    if (this.odd.size > 0)
      for (let at = 0; at < keys.length; at += 1) {
        const vector = rows[at] < 0 ? this.odd.get(keys[at]) : undefined;
        if (vector) out[at] = dot(query, vector, 0, query.length < vector.length ? query.length : vector.length);
      }
    return out;
  }

  /** The similarity of the query to each of these keys that has a vector, by key. */
  scores(query: ArrayLike<number>, keys: Iterable<string>): Map<string, number> {
    const scores = new Map<string, number>();
    const data = this.data;
    const length = query.length < this.dim ? query.length : this.dim;
    for (const key of keys) {
      const row = this.rows.get(key);
      if (row !== undefined) scores.set(key, dot(query, data, row * this.dim, length));
      else {
        const vector = this.odd.get(key);
        if (vector) scores.set(key, dot(query, vector, 0, query.length < vector.length ? query.length : vector.length));
      }
    }
    return scores;
  }

  *entries(): MapIterator<[string, Float32Array]> {
    for (const key of this.rows.keys()) yield [key, this.get(key)!];
    yield* this.odd.entries();
  }

  *keys(): MapIterator<string> {
    yield* this.rows.keys();
    yield* this.odd.keys();
  }

  *values(): MapIterator<Float32Array> {
    for (const [, vector] of this.entries()) yield vector;
  }

  [Symbol.iterator](): MapIterator<[string, Float32Array]> {
    return this.entries();
  }

  forEach(callback: (value: Float32Array, key: string, map: ReadonlyMap<string, Float32Array>) => void): void {
    for (const [key, vector] of this.entries()) callback(vector, key, this);
  }
}

/** The dot product of the query with each vector: the cosine, both being unit length. */
export function similarityScores(query: ArrayLike<number>, vectors: ReadonlyMap<string, ArrayLike<number>>): Map<string, number> {
  if (vectors instanceof TagVectors) return vectors.scores(query, vectors.keys());
  const scores = new Map<string, number>();
  for (const [key, vector] of vectors) scores.set(key, dot(query, vector, 0, query.length < vector.length ? query.length : vector.length));
  return scores;
}

/** The first n vectors by similarity to the query, best first. */
export function rankBySimilarity(query: ArrayLike<number>, vectors: ReadonlyMap<string, ArrayLike<number>>, n = 8): [string, number][] {
  return [...similarityScores(query, vectors)].sort((a, b) => b[1] - a[1]).slice(0, n);
}
