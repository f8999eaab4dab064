/** The spinner beside a field while its change is stored. */
export function Saving() {
  return <span className="spinner" role="status" aria-label="Saving" style={{ width: 14, height: 14 }} />;
}
