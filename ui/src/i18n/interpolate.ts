import { Fragment, createElement, type ReactElement, type ReactNode } from "react";

/**
 * "{{name}}", with optional white space inside the braces. A name starts with
 * an ASCII letter or underscore; dots are part of the name ("a.b" is one flat
 * name). Single braces are plain text, so "{subject}" never matches.
 */
const PLACEHOLDER = /\{\{\s*([A-Za-z_][A-Za-z0-9_.]*)\s*\}\}/g;

export type InterpolationValues = Readonly<Record<string, string | number>>;
export type InterpolationNodes = Readonly<Record<string, ReactNode>>;

/** The placeholder names of a text, in order of appearance, repeats kept. */
export function placeholderNames(text: string): string[] {
  return Array.from(text.matchAll(PLACEHOLDER), (m) => m[1]);
}

function lookup<T>(values: Readonly<Record<string, T>>, name: string): T | undefined {
  // Own entries only: a text must not reach "constructor" or "toString" of the record.
  return Object.hasOwn(values, name) ? values[name] : undefined;
}

/**
 * Fills the placeholders of a text. A placeholder without a value stays as
 * written. Inserted values are not scanned again, and numbers are written in
 * plain digits: formatting for the user's locale is the caller's job.
 */
export function interpolate(text: string, values: InterpolationValues): string {
  return text.replace(PLACEHOLDER, (match: string, name: string) => {
    const value = lookup(values, name);
    if (typeof value === "string") return value;
    if (typeof value === "number") return String(value);
    return match;
  });
}

/**
 * Like `interpolate`, but each value is a node spliced into the sentence, so a
 * translation can put a styled part (a bold name, a code span) wherever its
 * word order needs it. Each node's key is the name and the match's position,
 * so a placeholder used twice yields two distinct nodes.
 */
export function interpolateNodes(text: string, values: InterpolationNodes): Array<string | ReactElement> {
  const pieces: Array<string | ReactElement> = [];
  let position = 0;
  for (const match of text.matchAll(PLACEHOLDER)) {
    const start = match.index;
    if (start > position) pieces.push(text.slice(position, start));
    const name = match[1];
    const value = lookup(values, name);
    pieces.push(value === undefined ? match[0] : createElement(Fragment, { key: `${name}-${start}` }, value));
    position = start + match[0].length;
  }
  if (position < text.length) pieces.push(text.slice(position));
  return pieces;
}
