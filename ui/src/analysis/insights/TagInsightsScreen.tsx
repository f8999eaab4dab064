/** The screen of the view "tag-insights". */
export function TagInsightsScreen() {
  return <section aria-label="Tag Insights" />;
}
