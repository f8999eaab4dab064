// A zlib inflater that hands its output over through one buffer it keeps reusing. The engines'
// own DecompressionStream answers every piece in a new buffer that only a garbage collection
// frees, and none comes while a scan runs: inflating a large picture that way held most of it.

const WINDOW = 1 << 15;
/** Output gathered before it is handed over; the window behind it is kept for back-references. */
const SPAN = 1 << 18;
const MAX_MATCH = 258;
const FAST_BITS = 10;

const LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
const LENGTH_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
const DISTANCE_BASE = [
  1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385,
  24577,
];
const DISTANCE_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
const CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];

export class InflateError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "InflateError";
  }
}

/** A canonical Huffman code: a table for codes of up to FAST_BITS bits, the counts for longer ones. */
interface Code {
  /** Indexed by the next FAST_BITS bits: symbol << 4 | length, or 0 for a longer code. */
  fast: Int32Array;
  counts: Uint16Array;
  symbols: Uint16Array;
}

function buildCode(lengths: ArrayLike<number>): Code {
  const counts = new Uint16Array(16);
  for (let i = 0; i < lengths.length; i++) counts[lengths[i]]++;
  counts[0] = 0;
  const offsets = new Uint16Array(16);
  for (let len = 1; len < 16; len++) offsets[len] = offsets[len - 1] + counts[len - 1];
  const symbols = new Uint16Array(lengths.length);
  for (let i = 0; i < lengths.length; i++) if (lengths[i]) symbols[offsets[lengths[i]]++] = i;
  const fast = new Int32Array(1 << FAST_BITS);
  let code = 0;
  let next = 0;
  for (let len = 1; len <= FAST_BITS; len++) {
    for (let k = 0; k < counts[len]; k++, code++) {
      const symbol = symbols[next++];
      let reversed = 0;
      for (let bit = 0; bit < len; bit++) reversed |= ((code >> bit) & 1) << (len - 1 - bit);
      for (let i = reversed; i < 1 << FAST_BITS; i += 1 << len) fast[i] = (symbol << 4) | len;
    }
    code <<= 1;
  }
  return { fast, counts, symbols };
}

const FIXED_LITERALS = buildCode(Array.from({ length: 288 }, (_, i) => (i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8)));
const FIXED_DISTANCES = buildCode(new Array<number>(30).fill(5));

/**
 * Inflates the zlib stream held in `input` (its pieces in order) and hands the output to `take`
 * in order, as views of one reused buffer valid only during the call. `take` answers true when it
 * needs no more. Throws `InflateError` on a damaged or short stream; bytes after the stream's end
 * are not read. Awaits `pause` after each `pauseBytes` of output, so a long inflate can let others run.
 */
export async function inflateInto(
  input: Uint8Array[],
  take: (output: Uint8Array) => boolean,
  pause?: () => Promise<void>,
  pauseBytes = 8 << 20,
): Promise<void> {
  let piece = 0;
  let at = 0;
  let bits = 0;
  let bitCount = 0;
  // Zero bytes added past the end so a lookahead can always be filled; reading into them is an error.
  let padding = 0;

  const fill = (): void => {
    while (bitCount <= 24) {
      while (piece < input.length && at >= input[piece].length) {
        piece++;
        at = 0;
      }
      if (piece < input.length) bits |= input[piece][at++] << bitCount;
      else padding += 8;
      bitCount += 8;
    }
  };
  const consume = (n: number): void => {
    bits >>>= n;
    bitCount -= n;
    if (bitCount < padding) throw new InflateError("the compressed data ends early");
  };
  const read = (n: number): number => {
    if (n === 0) return 0;
    if (bitCount < n) fill();
    const value = bits & ((1 << n) - 1);
    consume(n);
    return value;
  };
  const decode = (code: Code): number => {
    if (bitCount < 16) fill();
    const entry = code.fast[bits & ((1 << FAST_BITS) - 1)];
    if (entry) {
      consume(entry & 15);
      return entry >>> 4;
    }
    // A code longer than the table: walk it a bit at a time.
    let sum = 0;
    let value = 0;
    for (let len = 1; len < 16; len++) {
      value = (value << 1) | read(1);
      sum += code.counts[len];
      value -= code.counts[len];
      if (value < 0) return code.symbols[sum + value];
    }
    throw new InflateError("the compressed data holds an unknown code");
  };

  const out = new Uint8Array(WINDOW + SPAN + MAX_MATCH);
  let pos = 0;
  let handed = 0;
  let total = 0;
  let sincePause = 0;
  let stopped = false;
  // Hands over what is new, then keeps only the window's worth behind it.
  const flush = (): void => {
    if (!stopped && pos > handed && take(out.subarray(handed, pos))) stopped = true;
    sincePause += pos - handed;
    if (pos > WINDOW) {
      out.copyWithin(0, pos - WINDOW, pos);
      pos = WINDOW;
    }
    handed = pos;
  };

  const method = read(8);
  const flags = read(8);
  if ((method & 15) !== 8 || method >> 4 > 7 || ((method << 8) | flags) % 31 !== 0 || flags & 0x20)
    throw new InflateError("the compressed data has no zlib header");
  for (let last = 0; !last && !stopped;) {
    last = read(1);
    const type = read(2);
    if (type === 0) {
      consume(bitCount & 7);
      const length = read(16);
      if ((length ^ 0xffff) !== read(16)) throw new InflateError("a stored block's length is damaged");
      for (let i = 0; i < length; i++) {
        if (pos >= WINDOW + SPAN) flush();
        out[pos++] = read(8);
      }
      total += length;
    } else if (type === 1 || type === 2) {
      let literals = FIXED_LITERALS;
      let distances = FIXED_DISTANCES;
      if (type === 2) {
        const literalCount = read(5) + 257;
        const distanceCount = read(5) + 1;
        const lengthCount = read(4) + 4;
        const lengthLengths = new Uint8Array(19);
        for (let i = 0; i < lengthCount; i++) lengthLengths[CODE_LENGTH_ORDER[i]] = read(3);
        const lengthCode = buildCode(lengthLengths);
        const lengths = new Uint8Array(literalCount + distanceCount);
        for (let i = 0; i < lengths.length;) {
          const symbol = decode(lengthCode);
          if (symbol < 16) lengths[i++] = symbol;
          else {
            if (symbol === 16 && i === 0) throw new InflateError("a code length repeats nothing");
            const [value, repeat] = symbol === 16 ? [lengths[i - 1], 3 + read(2)] : symbol === 17 ? [0, 3 + read(3)] : [0, 11 + read(7)];
            if (i + repeat > lengths.length) throw new InflateError("the code lengths overrun");
            lengths.fill(value, i, i + repeat);
            i += repeat;
          }
        }
        literals = buildCode(lengths.subarray(0, literalCount));
        distances = buildCode(lengths.subarray(literalCount));
      }
      for (;;) {
        const symbol = decode(literals);
        if (symbol < 256) {
          out[pos++] = symbol;
          total++;
        } else if (symbol === 256) {
          break;
        } else {
          const index = symbol - 257;
          if (index >= 29) throw new InflateError("the compressed data holds an unknown length");
          const length = LENGTH_BASE[index] + read(LENGTH_EXTRA[index]);
          const distanceSymbol = decode(distances);
          if (distanceSymbol >= 30) throw new InflateError("the compressed data holds an unknown distance");
          const distance = DISTANCE_BASE[distanceSymbol] + read(DISTANCE_EXTRA[distanceSymbol]);
          if (distance > total) throw new InflateError("the compressed data refers back past its start");
          if (distance >= length) out.copyWithin(pos, pos - distance, pos - distance + length);
          else for (let i = 0; i < length; i++) out[pos + i] = out[pos + i - distance];
          pos += length;
          total += length;
        }
        if (pos >= WINDOW + SPAN) {
          flush();
          if (stopped) return;
          if (pause && sincePause >= pauseBytes) {
            sincePause = 0;
            await pause();
          }
        }
      }
    } else {
      throw new InflateError("the compressed data holds an unknown block type");
    }
  }
  flush();
}
