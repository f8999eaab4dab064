// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { chromium, type Browser } from "playwright-core";

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
    // The sandbox cannot start as root, which is how these machines run the tests. No name but
    // the loopback resolves, so a page's call to an outside address fails at once and never leaves
    // the machine; tests reach stand-ins through request routing or 127.0.0.1 addresses.
    args: ["--no-sandbox", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"],
  });
}
