import { useState } from "react";
import { interpolate, useT } from "../../i18n";
import { commands, unwrapCommandResult } from "../../ipc/client";
import { formatBytes } from "../primitives/formatBytes";
import { SettingRow, SettingsCard } from "../primitives/layout";
import { failureMessage } from "../errors/errorMessages";
import { useToastActions } from "../primitives/toast";
import { secondaryButton } from "./generalStyles";

export function CacheClearSettings() {
  const texts = useT();
  const t = texts.cacheClear;
  const { showToast } = useToastActions();
  const [clearing, setClearing] = useState(false);

  const clear = async () => {
    setClearing(true);
    try {
      const result = unwrapCommandResult(await commands.clearAppCache());
      const size = formatBytes(result.freedBytes ?? 0);
      showToast(
        result.failedFiles > 0
          ? interpolate(t.clearedPartial, { size, count: String(result.failedFiles) })
          : interpolate(t.cleared, { size }),
        "success",
      );
    } catch (error) {
      showToast(failureMessage(texts, error), "error");
    } finally {
      setClearing(false);
    }
  };

  return (
    <SettingsCard>
      <SettingRow
        title={t.title}
        caption={t.description}
        control={
          <button type="button" style={{ ...secondaryButton, flexShrink: 0 }} disabled={clearing} onClick={() => void clear()}>
            {clearing ? t.clearing : t.button}
          </button>
        }
      />
    </SettingsCard>
  );
}
