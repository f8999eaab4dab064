import { splitVariableSegments } from "../../logic/promptTemplateLogic";
import "../basket.css";

export function VariableText({ text, variant = "badge" }: { text: string; variant?: "badge" | "text" }) {
  return (
    <>
      {splitVariableSegments(text).map((segment, index) =>
        segment.isVariable ? (
          <span key={index} className={variant === "badge" ? "variable-badge" : "variable-text"}>{`{${segment.text}}`}</span>
        ) : (
          <span key={index}>{segment.text}</span>
        ),
      )}
    </>
  );
}
