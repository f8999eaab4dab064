// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { chromium, type Browser } from "playwright-core";

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
    // The sandbox cannot start as root, which is how these machines run the tests.
    args: ["--no-sandbox"],
  });
}
