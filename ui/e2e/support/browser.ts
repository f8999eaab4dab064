import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser } from "playwright-core";

export const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const ARTIFACTS_DIR = join(UI_DIR, "..", "test-artifacts");

/** Debian's Chromium, never a downloaded browser. */
export const CHROMIUM_PATH = process.env.QN_CHROMIUM ?? "/usr/bin/chromium";

export async function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    // Tests run as root in containers, where Chromium's sandbox cannot start.
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
  });
}

export function artifactPath(name: string): string {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  return join(ARTIFACTS_DIR, name);
}
