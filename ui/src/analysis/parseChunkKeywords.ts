// The tag rule on the page's side; the store's tag rows follow the same rule, and
// tests/fixtures/tag_rule_cases.json holds both to it.

// Unicode White_Space plus U+FEFF. String.prototype.trim would leave U+0085 in place, which
// the store trims, so the set is spelled out once here.
function isTagWhitespace(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0x85 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/**
 * Every run of the same set, for the texts built from tags (the compiled prompt's white-space
 * normalising and word joiner); a test holds it to `isTagWhitespace` code point by code point.
 */
export const TAG_WHITESPACE_RUN = /[\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/g;

function isEdgePunctuation(ch: string): boolean {
  return ch === "." || ch === ";" || ch === ":" || ch === "!" || ch === "?";
}

// Every character of the white-space set sits in the Basic Multilingual Plane, so code units
// are enough here.
export function trimTagWhitespace(piece: string): string {
  let start = 0;
  let end = piece.length;
  while (start < end && isTagWhitespace(piece.charCodeAt(start))) start++;
  while (end > start && isTagWhitespace(piece.charCodeAt(end - 1))) end--;
  return piece.slice(start, end);
}

// Removes the runs of . ; : ! ? at both ends; white space they covered stays.
export function trimTagPunctuation(piece: string): string {
  let start = 0;
  let end = piece.length;
  while (start < end && isEdgePunctuation(piece[start])) start++;
  while (end > start && isEdgePunctuation(piece[end - 1])) end--;
  return piece.slice(start, end);
}

// A tag's key: the locale-independent full lower-case mapping (final sigma included).
export function tagKeyOf(tag: string): string {
  return tag.toLowerCase();
}

// The tags of a chunk's text, in order of first appearance; the first casing of a key wins.
export function parseChunkKeywords(text: string): string[] {
  const tags: string[] = [];
  const seen = new Set<string>();
  for (const raw of text.split(",")) {
    const tag = trimTagPunctuation(trimTagWhitespace(raw));
    if (tag === "") continue;
    const key = tagKeyOf(tag);
    if (seen.has(key)) continue;
    seen.add(key);
    tags.push(tag);
  }
  return tags;
}

// Bounds of what a chunk may hold, in code points, the same numbers as the store's: past them a
// text is a model or a paste gone wrong. The store refuses such a write with the same words
// `chunkTextProblem` gives; analyses leave out a tag its chunk cannot take before it gets there.
export const MAX_TAG_CHARS = 200;
export const MAX_CHUNK_TEXT_CHARS = 65_536;

/** The length of a text in code points, as the store counts it. */
export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

export const tagFitsChunk = (tag: string): boolean => codePointLength(tag) <= MAX_TAG_CHARS;

/** Whether the store takes a translation: the tag key and its text are each held to a tag's bound. */
export const translationFits = (tagKey: string, text: string): boolean => tagFitsChunk(tagKey) && tagFitsChunk(text);

/** Why the store would refuse this chunk text, in its own words, or null when it fits. */
export function chunkTextProblem(text: string): string | null {
  if (codePointLength(text) > MAX_CHUNK_TEXT_CHARS) return `chunk text is longer than ${MAX_CHUNK_TEXT_CHARS} characters`;
  const tooLong = parseChunkKeywords(text).find((tag) => !tagFitsChunk(tag));
  return tooLong === undefined
    ? null
    : `the tag "${Array.from(tooLong).slice(0, 24).join("")}…" is longer than ${MAX_TAG_CHARS} characters`;
}
