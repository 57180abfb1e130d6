// Offers a better built-in summary model when the configured one is of the older family
// and the machine suits a newer one. Nothing is shown yet.
export function SummaryModelUpgradePrompt() {
  return null;
}
