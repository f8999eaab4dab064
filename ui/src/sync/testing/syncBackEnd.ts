// The back end as sync's tests need it: app settings (with deletes), the keychain's sync
// secrets, checkpoints, and the loopback listener, in memory behind the page's real transport.
import { installFakeBackEnd, type FakeBackEnd } from "../../testing/fakeBackEnd";
import { GoogleDriveClient, setDriveClientForTests } from "../drive/driveClient";
import { googleDriveConfigAt } from "../drive/driveConfig";
import { clearAccessTokensForTests } from "../drive/accessTokens";
import { SyncKeyCache } from "../formats/syncKeys";
import type { DriveStandin } from "../../../e2e/standins/drive";

export interface SyncBackEnd extends FakeBackEnd {
  secrets: Map<string, string>;
  /** The commands called, without the shell's own, in order. */
  commandNames(): string[];
}

export function installSyncBackEnd(standin: DriveStandin | null): SyncBackEnd {
  const backEnd = installFakeBackEnd() as SyncBackEnd;
  backEnd.secrets = new Map();
  const secret = (prefix: string) => (args: Record<string, unknown>) => `${prefix}${String(args.provider)}`;
  const refresh = secret("oauth_refresh_token_");
  const passphrase = secret("sync_e2ee_passphrase_");
  const done = (_effect: unknown) => null;
  const answers: [string, (args: Record<string, unknown>) => unknown][] = [
    ["delete_app_setting", (args) => done(backEnd.settings.delete(args.key as string))],
    ["set_sync_refresh_token", (args) => done(backEnd.secrets.set(refresh(args), args.refreshToken as string))],
    ["get_sync_refresh_token", (args) => backEnd.secrets.get(refresh(args)) ?? null],
    ["delete_sync_refresh_token", (args) => done(backEnd.secrets.delete(refresh(args)))],
    ["set_sync_e2ee_passphrase", (args) => done(backEnd.secrets.set(passphrase(args), args.passphrase as string))],
    ["get_sync_e2ee_passphrase", (args) => backEnd.secrets.get(passphrase(args)) ?? null],
    ["delete_sync_e2ee_passphrase", (args) => done(backEnd.secrets.delete(passphrase(args)))],
    ["delete_sync_records_for_provider", () => 0],
    ["list_sync_records", () => []],
    ["start_oauth_loopback", () => 45_678],
    ["plugin:opener|open_url", () => null],
  ];
  for (const [command, answer] of answers) backEnd.answers.set(command, answer);
  backEnd.commandNames = () => backEnd.calls.map(([command]) => command).filter((command) => !command.startsWith("plugin:event|"));
  clearAccessTokensForTests();
  SyncKeyCache.clear();
  setDriveClientForTests("google_drive", standin ? new GoogleDriveClient(googleDriveConfigAt(standin.url)) : null);
  return backEnd;
}
