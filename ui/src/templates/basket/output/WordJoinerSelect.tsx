import { useT } from "../../../i18n";
import { CustomSelect } from "../../../shell";
import { type WordJoiner } from "../../logic/promptTemplateLogic";
import "../basket.css";

const JOINER_OPTIONS = [
  { value: "space", text: "comma" },
  { value: "underscore", text: "underscore" },
  { value: "hyphen", text: "hyphen" },
] as const;

export function WordJoinerSelect({
  value,
  onChange,
  disabled,
}: {
  value: WordJoiner;
  onChange: (joiner: WordJoiner) => void;
  disabled?: boolean;
}) {
  const texts = useT().basket.joiner;
  return (
    <span data-tooltip={texts.title} className="word-joiner-select">
      <CustomSelect
        value={value}
        onChange={(next) => onChange(next as WordJoiner)}
        options={JOINER_OPTIONS.map((option) => ({ value: option.value, label: texts[option.text] }))}
        disabled={disabled}
        variant="minimal"
        aria-label={texts.label}
      />
    </span>
  );
}
