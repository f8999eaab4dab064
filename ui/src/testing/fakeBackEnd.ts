// A back end in memory behind the page's real transport, for component tests: app settings,
// a keychain whose answer the test sets, and writes the test can make fail.
import { QueryClient } from "@tanstack/react-query";
import { shellPostMessage, type Call } from "../ipc/testing/pageBridges";
import { createWebKitTransport, setTransport, type InvokeArgs } from "../ipc/transport";

export interface FakeBackEnd {
  settings: Map<string, string>;
  keychain: "unlocked" | "canceled" | "unavailable";
  /** Setting keys whose writes fail with a database error. */
  failingWrites: Set<string>;
  /** Commands answered by the test, ahead of the defaults. */
  answers: Map<string, (args: InvokeArgs) => unknown>;
  /** Every call in order, the shell's own included. */
  readonly calls: Call[];
  /**
   * Resolves once every call received has been answered and the page has rendered what the
   * answers changed, the calls that set off included: the moment to check that something did
   * not happen.
   */
  settled(): Promise<void>;
}

export function installFakeBackEnd(): FakeBackEnd {
  const backEnd: FakeBackEnd = {
    settings: new Map(),
    keychain: "unlocked",
    failingWrites: new Set(),
    answers: new Map(),
    get calls(): Call[] {
      return messages.map((message): Call => [message.cmd, message.args]);
    },
    settled: () => settled(),
  };
  const { postMessage, messages, settled } = shellPostMessage((command, args) => {
    const custom = backEnd.answers.get(command);
    if (custom) return custom(args);
    switch (command) {
      case "get_app_setting":
        return backEnd.settings.get(args.key as string) ?? null;
      case "set_app_setting":
        if (backEnd.failingWrites.has(args.key as string)) throw "database error: disk I/O error";
        backEnd.settings.set(args.key as string, args.value as string);
        return null;
      case "unlock_secure_storage":
      case "retry_secure_storage_unlock":
        return backEnd.keychain;
      case "list_personas":
        return [];
      case "has_api_key":
      case "has_sync_refresh_token":
        return false;
      case "regenerate_missing_thumbnails":
        return { queued: 0, alreadyRunning: false };
      case "take_startup_repairs":
        return null;
      default:
        if (command.startsWith("plugin:window|")) return null;
        throw `Command ${command} not found`;
    }
  });
  setTransport(createWebKitTransport(postMessage));
  return backEnd;
}

/** A data cache without retries, so a failure shows at once. */
export function testQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: { queries: { retry: false } } });
}

export function callsOf(backEnd: FakeBackEnd, command: string): InvokeArgs[] {
  return backEnd.calls.filter(([name]) => name === command).map(([, args]) => args);
}
