// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { chromium, type Browser } from "playwright-core";
import { STEP_GUARD_MS } from "./stepGuard";

export async function launchChromium(): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: process.env.QN_CHROMIUM ?? "/usr/bin/chromium",
    // The sandbox cannot start as root, which is how these machines run the tests. No name but
    // the loopback resolves, so a page's call to an outside address fails at once and never leaves
    // the machine; tests reach stand-ins through request routing or 127.0.0.1 addresses.
    args: ["--no-sandbox", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1"],
  });
  // Every context, and every page newPage makes (through newContext), waits by the step guard,
  // never by playwright's 30 s: a busy machine changes how long a step takes, not its verdict.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(STEP_GUARD_MS);
    return context;
  };
  return browser;
}
