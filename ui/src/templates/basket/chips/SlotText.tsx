import { useDeferredValue } from "react";
import { variableValue } from "../../logic/promptTemplateLogic";
import { useBasketValues } from "../promptBasketContext";

/** A slot chip's text: the slot, or the slot, ": " and its trimmed value when it has one. */
export function SlotText({ text, name }: { text: string; name: string }) {
  const filled = (variableValue(useDeferredValue(useBasketValues().variableValues), name) ?? "").trim();
  return <>{filled ? `${text}: ${filled}` : text}</>;
}
