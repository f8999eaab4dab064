import { useState } from "react";
import { useT } from "../../i18n";
import { useErrorReportingConsent, useSetErrorReportingConsent } from "../errors/errorReportingConsent";
import { SettingRow, SettingsCard } from "../primitives/layout";
import { ToggleSwitch } from "../primitives/ToggleSwitch";
import { captionNote, secondaryButton } from "./generalStyles";
import { ReportBugDialog } from "./ReportBugDialog";

export function ErrorReportingSettings() {
  const t = useT().errorReporting;
  const consent = useErrorReportingConsent();
  const setConsent = useSetErrorReportingConsent();
  const [reporting, setReporting] = useState(false);
  // Only the stored setting decides the switch; while it loads the switch shows off.
  const on = consent.data === true;

  return (
    <SettingsCard>
      <h3>{t.title}</h3>
      <SettingRow
        title={t.autoReportLabel}
        caption={t.autoReportCaption}
        control={<ToggleSwitch checked={on} label={t.autoReportCheckboxLabel} onChange={(next) => setConsent.mutate(next)} />}
      >
        {consent.isSuccess && <div style={captionNote}>{on ? t.autoReportOnNote : t.autoReportOffNote}</div>}
      </SettingRow>
      <SettingRow
        title={t.foundBugLabel}
        caption={t.foundBugCaption}
        control={
          <button type="button" style={{ ...secondaryButton, whiteSpace: "nowrap" }} onClick={() => setReporting(true)}>
            {t.reportBugButton}
          </button>
        }
      />
      {reporting && <ReportBugDialog onClose={() => setReporting(false)} />}
    </SettingsCard>
  );
}
