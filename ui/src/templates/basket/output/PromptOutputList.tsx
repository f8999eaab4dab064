import { memo } from "react";
import { type DisplayTag } from "../../logic/promptTemplateLogic";
import { OutputEntry } from "./OutputEntry";
import "../basket.css";

export const PromptOutputList = memo(function PromptOutputList({
  tags,
  showTranslation,
  emptyMessage,
  variableVariant,
}: {
  tags: readonly DisplayTag[];
  showTranslation: boolean;
  emptyMessage: string;
  variableVariant: "badge" | "text";
}) {
  if (tags.length === 0) return <p className="prompt-output-empty">{emptyMessage}</p>;
  return (
    <div className="prompt-output-list" data-testid="prompt-output">
      {tags.map((tag, index) => (
        <OutputEntry
          key={index}
          text={tag.text}
          translation={showTranslation ? tag.translation?.trim() || null : null}
          isVariable={tag.isVariable}
          isFilled={tag.isFilled}
          last={index === tags.length - 1}
          variableVariant={variableVariant}
        />
      ))}
    </div>
  );
});
