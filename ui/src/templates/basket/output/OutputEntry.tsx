import { memo } from "react";
import { type DisplayTag } from "../../logic/promptTemplateLogic";
import { VariableText } from "./VariableText";
import "../basket.css";

// One entry, redrawn only when its own text changes, so typing a value redraws one entry.
export const OutputEntry = memo(function OutputEntry({
  text,
  translation,
  isVariable,
  isFilled,
  last,
  variableVariant,
}: DisplayTag & { last: boolean; variableVariant: "badge" | "text" }) {
  return (
    <span className="prompt-output-entry">
      <span>
        {isFilled ? (
          <span className="prompt-output-filled">{text}</span>
        ) : isVariable ? (
          <span className="variable-badge">{text}</span>
        ) : (
          <VariableText text={text} variant={variableVariant} />
        )}
        {!last && ","}
      </span>
      {translation && <span className="prompt-output-translation">{translation}</span>}
    </span>
  );
});
