// The failures of the sync formats and keys; each error's name is its class name, which is what
// callers test.
import { markReportDecided } from "../../shell";

export class InvalidBundleError extends Error {
  override name = "InvalidBundleError";
  constructor(detail: string) {
    super(`Not a readable metadata bundle: ${detail}`);
  }
}

/** A mistyped passphrase or the other mode's key: the user's to fix, never reported. */
export class WrongKeyError extends Error {
  override name = "WrongKeyError";
  constructor() {
    super(
      "This key cannot read the data already on the drive, so nothing was synced or changed. Check the passphrase, and that the security mode (Standard or End-to-end encrypted) is the one the drive was first synced with.",
    );
    markReportDecided(this);
  }
}

export class NeedsPassphraseError extends Error {
  override name = "NeedsPassphraseError";
  constructor() {
    super("This device needs the E2EE passphrase to unlock sync.");
  }
}

export class NeedsSetupError extends Error {
  override name = "NeedsSetupError";
  constructor() {
    super("There is no backup on this drive yet — choose how the first one is protected.");
  }
}

export class ExistingBackupError extends Error {
  override name = "ExistingBackupError";
  constructor() {
    super("This drive already has a backup, so a new one can't be set up on it. Reconnect to restore it.");
  }
}
