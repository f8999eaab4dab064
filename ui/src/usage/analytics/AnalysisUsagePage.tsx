/** The usage analytics under "Analysis & Usage", below the heading the settings screen gives it. */
export function AnalysisUsagePage() {
  return <section />;
}
