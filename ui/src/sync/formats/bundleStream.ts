// Reads a metadata bundle's JSON as it is inflated, without ever holding the whole text: the
// top-level object and its tables are walked byte by byte, and each member and each row is
// parsed alone as soon as its last byte arrives. A bundle that inflates to hundreds of
// megabytes of padding or rows costs the rows it holds, not copies of its text.

/** A single member or row longer than this is refused: no row of the library comes near it. */
export const MAX_BUNDLE_VALUE_BYTES = 64 * 1024 * 1024;

/** What the reader hands on, in the order the bundle holds it. */
export interface BundleSink {
  /** A member of the top-level object, other than a `tables` object. */
  member(key: string, value: unknown): void;
  /** A `tables` object begins (again, for a key given twice: the later object wins). */
  tablesStart(): void;
  /** A `tables` member that is not an object, parsed whole. */
  tablesValue(value: unknown): void;
  /** A member of the `tables` object that is not a list, parsed whole. */
  tableValue(table: string, value: unknown): void;
  /** A table's list begins (again, for a key given twice: the later list wins). */
  tableStart(table: string): void;
  /** One row of a table's list. */
  row(table: string, row: unknown): void;
}

export class BundleSyntaxError extends Error {
  override name = "BundleSyntaxError";
}

const SPACE = 0x20;
const TAB = 0x09;
const LF = 0x0a;
const CR = 0x0d;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const OPEN_LIST = 0x5b;
const CLOSE_LIST = 0x5d;

const isSpace = (byte: number) => byte === SPACE || byte === LF || byte === CR || byte === TAB;

/** Where the walk is: the top-level object, the `tables` object, or one table's list. */
type Level = "top" | "tables" | "rows";
/**
 * What the walk expects next at its level: the opening of the top-level object, a key or the
 * end (right after an opening), a key (after a comma), the colon, a value, a comma or the end,
 * or nothing but blanks after the top-level object.
 */
type Expect = "open" | "key-or-end" | "key" | "colon" | "value" | "value-or-end" | "comma-or-end" | "done";

export class BundleStreamReader {
  private readonly levels: Level[] = ["top"];
  private expect: Expect = "open";
  private key = "";
  private table = "";
  /** The value being gathered: what it is, its parts from earlier chunks, and the walk inside it. */
  private gathering: "key" | "value" | null = null;
  private parts: Uint8Array[] = [];
  private gathered = 0;
  private kind: "string" | "nested" | "scalar" = "scalar";
  private depth = 0;
  private inString = false;
  private escaped = false;
  private readonly decoder = new TextDecoder();

  constructor(private readonly sink: BundleSink) {}

  push(chunk: Uint8Array): void {
    let start = 0;
    const length = chunk.length;
    for (let i = 0; i < length; i += 1) {
      const byte = chunk[i]!;
      if (this.gathering !== null) {
        const end = this.scanValue(byte);
        if (end === "more") continue;
        // A scalar ends before the byte that ended it, which the walk then reads itself.
        const stop = end === "before" ? i : i + 1;
        this.finishValue(chunk.subarray(start, stop));
        if (end === "after") continue;
      }
      if (isSpace(byte)) continue;
      if (this.structure(byte)) {
        start = i;
        this.gathered = 0;
        this.parts = [];
        // A one-byte value (a digit) may end in the same chunk; the scan sees its first byte here.
        const end = this.scanValue(byte, true);
        if (end === "after") this.finishValue(chunk.subarray(start, i + 1));
      }
    }
    if (this.gathering !== null) {
      const rest = chunk.subarray(start);
      this.gathered += rest.length;
      if (this.gathered > MAX_BUNDLE_VALUE_BYTES) {
        throw new BundleSyntaxError(`a single value is longer than ${MAX_BUNDLE_VALUE_BYTES / 1024 / 1024} MiB`);
      }
      // The chunk is the inflater's own buffer for this read only: the part is copied.
      this.parts.push(rest.slice());
    }
  }

  end(): void {
    if (this.gathering !== null && this.kind === "scalar") this.finishValue(new Uint8Array());
    if (this.expect !== "done") throw new BundleSyntaxError("the JSON text ends early");
  }

  /** The walk's step for one byte outside any gathered value; true when a value begins with it. */
  private structure(byte: number): boolean {
    const level = this.levels.at(-1)!;
    switch (this.expect) {
      case "done":
        throw new BundleSyntaxError("unexpected data after the JSON text");
      case "open":
        if (byte !== OPEN_OBJECT) throw new BundleSyntaxError("not an object");
        this.expect = "key-or-end";
        return false;
      case "key-or-end":
      case "key":
        if (byte === CLOSE_OBJECT && this.expect === "key-or-end") return this.close();
        if (byte !== QUOTE) throw new BundleSyntaxError("expected a key");
        this.gathering = "key";
        return true;
      case "colon":
        if (byte !== COLON) throw new BundleSyntaxError("expected a colon");
        this.expect = "value";
        return false;
      case "value-or-end":
      case "value":
        if (byte === CLOSE_LIST && this.expect === "value-or-end") return this.close();
        if (level === "top" && this.key === "tables" && byte === OPEN_OBJECT) {
          this.sink.tablesStart();
          this.levels.push("tables");
          this.expect = "key-or-end";
          return false;
        }
        if (level === "tables" && byte === OPEN_LIST) {
          this.table = this.key;
          this.sink.tableStart(this.table);
          this.levels.push("rows");
          this.expect = "value-or-end";
          return false;
        }
        if (byte === COMMA || byte === COLON || byte === CLOSE_OBJECT || byte === CLOSE_LIST) {
          throw new BundleSyntaxError("expected a value");
        }
        this.gathering = "value";
        return true;
      case "comma-or-end": {
        const closing = level === "rows" ? CLOSE_LIST : CLOSE_OBJECT;
        if (byte === closing) return this.close();
        if (byte !== COMMA) throw new BundleSyntaxError("expected a comma");
        this.expect = level === "rows" ? "value" : "key";
        return false;
      }
    }
  }

  private close(): false {
    this.levels.pop();
    this.expect = this.levels.length === 0 ? "done" : "comma-or-end";
    return false;
  }

  /**
   * Follows a gathered value byte by byte. `first` marks its opening byte. Answers whether it
   * goes on, ends with this byte, or ended just before it (a scalar, ended by a delimiter).
   */
  private scanValue(byte: number, first = false): "more" | "after" | "before" {
    if (first) {
      this.inString = false;
      this.escaped = false;
      this.depth = 0;
      if (byte === QUOTE) {
        this.kind = "string";
        this.inString = true;
        return "more";
      }
      if (byte === OPEN_OBJECT || byte === OPEN_LIST) {
        this.kind = "nested";
        this.depth = 1;
        return "more";
      }
      this.kind = "scalar";
      return "more";
    }
    if (this.inString) {
      if (this.escaped) this.escaped = false;
      else if (byte === BACKSLASH) this.escaped = true;
      else if (byte === QUOTE) {
        this.inString = false;
        if (this.kind === "string") return "after";
      }
      return "more";
    }
    if (this.kind === "scalar") {
      return isSpace(byte) || byte === COMMA || byte === CLOSE_OBJECT || byte === CLOSE_LIST || byte === COLON ? "before" : "more";
    }
    if (byte === QUOTE) this.inString = true;
    else if (byte === OPEN_OBJECT || byte === OPEN_LIST) this.depth += 1;
    else if (byte === CLOSE_OBJECT || byte === CLOSE_LIST) {
      this.depth -= 1;
      if (this.depth === 0) return "after";
    }
    return "more";
  }

  private finishValue(last: Uint8Array): void {
    const gathering = this.gathering!;
    this.gathering = null;
    if (this.gathered + last.length > MAX_BUNDLE_VALUE_BYTES) {
      throw new BundleSyntaxError(`a single value is longer than ${MAX_BUNDLE_VALUE_BYTES / 1024 / 1024} MiB`);
    }
    let bytes = last;
    if (this.parts.length > 0) {
      bytes = new Uint8Array(this.gathered + last.length);
      let at = 0;
      for (const part of this.parts) {
        bytes.set(part, at);
        at += part.length;
      }
      bytes.set(last, at);
      this.parts = [];
    }
    this.gathered = 0;
    const value: unknown = JSON.parse(this.decoder.decode(bytes));
    if (gathering === "key") {
      this.key = value as string;
      this.expect = "colon";
      return;
    }
    const level = this.levels.at(-1)!;
    if (level === "top") {
      if (this.key === "tables") this.sink.tablesValue(value);
      else this.sink.member(this.key, value);
    } else if (level === "tables") {
      this.sink.tableValue(this.key, value);
    } else {
      this.sink.row(this.table, value);
    }
    this.expect = "comma-or-end";
  }
}
