// A provider's key: whether one is saved, and a form that replaces it. The key itself is never
// read back into the page; only `has_api_key` is.
import { useRef, useState, type FormEvent } from "react";
import { interpolate, useT } from "../../i18n";
import { LabeledField, SecureStorageMissingNotice, failureMessage, redactForDisplay, useSecureStorageMissing } from "../../shell";
import { KeychainNoticeDialog } from "./KeychainNoticeDialog";
import { providerName } from "./providerKinds";
import { useHasApiKey, useSaveApiKey } from "./queries";
import "../settings/aiSettings.css";

export const KEYCHAIN_NOTICE_STORAGE_KEY = "hasSeenKeychainNotice";

/** The word before " API Key" in the cloud key slots' labels; other slots take the provider's name. */
const KEY_LABELS: Readonly<Record<string, string>> = {
  openai: "OpenAI",
  anthropic: "Anthropic",
  gemini: "Gemini",
};

const SAVED_MASK = "•".repeat(16);

function hasSeenKeychainNotice(): boolean {
  try {
    return localStorage.getItem(KEYCHAIN_NOTICE_STORAGE_KEY) === "true";
  } catch {
    return false;
  }
}

function rememberKeychainNotice(): void {
  try {
    localStorage.setItem(KEYCHAIN_NOTICE_STORAGE_KEY, "true");
  } catch {
    // Unwritable storage only means the notice shows again next time.
  }
}

/**
 * Whether saving a key makes the system ask for access with an "Always Allow" choice: only the
 * macOS Keychain does; the Secret Service and the Windows store save without a prompt.
 */
export function keyStorePrompts(userAgent: string): boolean {
  return /Mac/i.test(userAgent);
}

/** The name of the system's key store, from the user agent; a system without a known one gets the generic name. */
export function keyStoreName(userAgent: string, genericName: string): string {
  if (/Mac/i.test(userAgent)) return "macOS Keychain";
  if (/Windows/i.test(userAgent)) return "Windows Credential Manager";
  return genericName;
}

function LockIcon() {
  return (
    <svg width={11} height={11} viewBox="0 0 16 16" aria-hidden="true" style={{ verticalAlign: "-1px", marginRight: 4 }}>
      <rect x="3" y="7" width="10" height="8" rx="1.5" fill="currentColor" />
      <path d="M5 7V5a3 3 0 0 1 6 0v2" fill="none" stroke="currentColor" strokeWidth="1.6" />
    </svg>
  );
}

export interface ApiKeyFieldProps {
  /** The key slot: a provider id, or "custom_translation" for the translation server. */
  provider: string;
  label?: string;
  placeholder?: string;
  caption?: string;
}

export function ApiKeyField({ provider, label, placeholder, caption }: ApiKeyFieldProps) {
  const t = useT();
  const texts = t.aiProviders.apiKey;
  const hasKey = useHasApiKey(provider);
  const save = useSaveApiKey(provider);
  const [typed, setTyped] = useState("");
  const [replacing, setReplacing] = useState(false);
  const [noticeOpen, setNoticeOpen] = useState(false);
  const input = useRef<HTMLInputElement | null>(null);
  const saved = hasKey.data === true;
  // Without a keyring nothing can be stored: the field says so instead of offering a save.
  const missing = useSecureStorageMissing();

  const store = (key: string) =>
    save.mutate(key, {
      onSuccess: () => {
        setTyped("");
        setReplacing(false);
      },
    });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const key = typed.trim();
    if (!key || save.isPending) return;
    if (missing) return;
    if (keyStorePrompts(navigator.userAgent) && !hasSeenKeychainNotice()) setNoticeOpen(true);
    else store(key);
  };

  const badge = (
    <span className="ai-badge" data-tone={saved ? "success" : undefined}>
      {saved ? texts.saved : texts.notSet}
    </span>
  );

  const showSaved = saved && !replacing;
  const storedCaption = (
    <>
      {caption ? `${caption} ` : ""}
      <LockIcon />
      {interpolate(texts.storedCaption, { store: keyStoreName(navigator.userAgent, t.aiScreens.osKeychain) })}
    </>
  );

  return (
    <LabeledField
      label={label ?? interpolate(t.aiScreens.apiKeyLabel, { provider: KEY_LABELS[provider] ?? providerName(provider, t) })}
      labelAside={badge}
      caption={missing ? caption : showSaved ? texts.savedHint : storedCaption}
    >
      <SecureStorageMissingNotice />
      {showSaved ? (
        <div className="ai-key-form">
          <input
            className="text-input ai-key-mask"
            readOnly
            value={SAVED_MASK}
            aria-label={texts.saved}
            title={texts.savedHint}
            tabIndex={-1}
          />
          <button type="button" className="ai-button" onClick={() => setReplacing(true)}>
            {texts.change}
          </button>
        </div>
      ) : (
        <form className="ai-key-form" onSubmit={submit}>
          <input
            ref={input}
            className="text-input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            autoFocus={replacing}
            disabled={missing}
            placeholder={placeholder ?? texts.placeholder}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
          />
          <button type="submit" className="ai-button" data-tone="primary" disabled={missing || save.isPending}>
            {save.isPending ? texts.saving : texts.save}
          </button>
          {replacing && (
            <button
              type="button"
              className="ai-button"
              onClick={() => {
                setTyped("");
                setReplacing(false);
              }}
            >
              {texts.cancel}
            </button>
          )}
        </form>
      )}
      {save.isError && !showSaved && (
        <p role="alert" className="ai-caption-danger" style={{ marginTop: "var(--space-1)", fontSize: "var(--font-size-caption)" }}>
          {redactForDisplay(failureMessage(t, save.error))}
        </p>
      )}
      {noticeOpen && (
        <KeychainNoticeDialog
          onContinue={() => {
            rememberKeychainNotice();
            setNoticeOpen(false);
            const key = typed.trim();
            if (key) store(key);
          }}
          onCancel={() => setNoticeOpen(false)}
        />
      )}
    </LabeledField>
  );
}
