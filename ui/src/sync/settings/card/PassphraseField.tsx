import { useI18n } from "../../../i18n";

export function PassphraseField({
  value,
  onChange,
  placeholder,
  autoFocus,
}: {
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  autoFocus?: boolean;
}) {
  const t = useI18n().t;
  return (
    <label className="sync-field">
      <span>{t.sync.connect.passphraseLabel}</span>
      <input
        className="text-input"
        type="password"
        autoComplete="off"
        spellCheck={false}
        placeholder={placeholder}
        value={value}
        autoFocus={autoFocus}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}
