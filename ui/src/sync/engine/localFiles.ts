// The library's files as sync reads and writes them: originals are read through the asset
// scheme (streamed by the shell, no base64 round trip), pulled files written through the
// shell's file plug-in, which replaces a file whole or not at all.
import { convertFileSrc, invoke } from "../../ipc/transport";
import { isSafePulledPath } from "./transfers";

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

function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  const step = 0x8000;
  for (let at = 0; at < bytes.length; at += step) {
    parts.push(String.fromCharCode(...bytes.subarray(at, at + step)));
  }
  return btoa(parts.join(""));
}

export async function writeLocalFile(path: string, bytes: Uint8Array): Promise<void> {
  if (!isSafePulledPath(path)) throw new Error(`Refusing to write an unsafe path: ${path}`);
  const slash = path.lastIndexOf("/");
  try {
    if (slash > 0) await invoke("plugin:fs|mkdir", { path: path.slice(0, slash), options: { baseDir: "AppData", recursive: true } });
    await invoke("plugin:fs|write_file", { path, data: toBase64(bytes), options: { baseDir: "AppData" } });
  } catch (error) {
    throw shellFailure(error);
  }
}
