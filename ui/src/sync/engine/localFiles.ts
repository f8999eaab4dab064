// The library's files as sync reads and writes them: originals are read through the asset
// scheme (streamed by the shell, no base64 round trip), pulled files written through the
// shell's file plug-in, several to a call (their bytes raw, one after another, in the call's
// byte body), each replaced whole or not at all.
import { convertFileSrc, invoke } from "../../ipc/transport";
import { isSafePulledPath } from "./download";

let dataDirectory: Promise<string> | null = null;

function shellFailure(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

/** The app data directory's absolute path, asked of the shell once per page. */
export function appDataDirectory(): Promise<string> {
  dataDirectory ??= invoke<string>("plugin:path|resolve_directory", { directory: "AppData" }).catch((error: unknown) => {
    dataDirectory = null;
    throw shellFailure(error);
  });
  return dataDirectory;
}

/** A file under the app data directory, by its stored relative path. */
export async function readLocalFile(path: string): Promise<Uint8Array<ArrayBuffer>> {
  if (!isSafePulledPath(path)) throw new Error(`Refusing to read an unsafe path: ${path}`);
  const directory = await appDataDirectory();
  const response = await fetch(convertFileSrc(`${directory}/${path}`), { cache: "no-store" });
  if (!response.ok) throw new Error(`could not read ${path}: ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/** A pulled file to write, by its stored relative path. */
export interface LocalFileWrite {
  path: string;
  bytes: Uint8Array;
}

/**
 * Several pulled files in one call (their folders made with them): each replaces its file whole,
 * and the call answers once all of them are synced. A failure names its file; those before it
 * are written whole. With `createNew` a file already there is kept, and its write fails with the
 * shell's "File exists" text (see isFileExistsText).
 */
/** The shell's text for a write that found its file already there (EEXIST). */
export const isFileExistsText = (text: string): boolean => /\(os error 17\)$/.test(text);

export async function writeLocalFiles(files: readonly LocalFileWrite[], options: { createNew?: boolean } = {}): Promise<void> {
  for (const { path } of files) if (!isSafePulledPath(path)) throw new Error(`Refusing to write an unsafe path: ${path}`);
  try {
    await invoke(
      "plugin:fs|write_files",
      {
        files: files.map(({ path, bytes }) => ({ path, size: bytes.length })),
        options: { baseDir: "AppData", recursive: true, createNew: options.createNew === true },
      },
      files.map(({ bytes }) => bytes),
    );
  } catch (error) {
    throw shellFailure(error);
  }
}
