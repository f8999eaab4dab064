import { useEffect, useState } from "react";
import { useT } from "../../../i18n";
import { writeClipboard } from "../chips/tagCopyMenu";
import { useBasketValues } from "../promptBasketContext";

const COPIED_MS = 1500;
/** Copies the compiled prompt; "Copied!" only once the clipboard has the text. */
export function CopyPromptButton({ disabled }: { disabled: boolean }) {
  const { compiledPrompt } = useBasketValues();
  const texts = useT().basket;
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      className="dock-small-button"
      data-tooltip={texts.copyTitle}
      disabled={disabled}
      onClick={async () => {
        if (await writeClipboard(compiledPrompt)) setCopied(true);
      }}
    >
      {copied ? texts.copied : texts.copy}
    </button>
  );
}
