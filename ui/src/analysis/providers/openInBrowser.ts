// Opens an outside page in the system browser through the shell's opener.
import { invoke } from "../../ipc";

export function openInBrowser(url: string): void {
  invoke("plugin:opener|open_url", { url }).catch((error: unknown) => console.error(`Could not open ${url}:`, error));
}
