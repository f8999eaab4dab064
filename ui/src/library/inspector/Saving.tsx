/** The spinner beside a field while its change is stored. */
import { useT } from "../../i18n";

export function Saving() {
  const label = useT().inspector.saving;
  return <span className="spinner" role="status" aria-label={label} style={{ width: 14, height: 14 }} />;
}
