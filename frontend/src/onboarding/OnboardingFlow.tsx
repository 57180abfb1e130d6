// What fills the main window while onboarding is not completed: the step the
// onboarding state is on.
import { useOnboarding } from "./OnboardingProvider";
import { DownloadStep } from "./steps/DownloadStep";
import { OverviewStep } from "./steps/OverviewStep";
import { PermissionsStep } from "./steps/PermissionsStep";
import { WelcomeStep } from "./steps/WelcomeStep";

export function OnboardingFlow() {
  const { currentStep, statusLoaded } = useOnboarding();
  // Until the stored step is known only the canvas shows, so a resumed flow does not
  // flash the welcome screen first.
  if (!statusLoaded) return <div className="h-full" data-onboarding="" aria-busy="true" />;
  switch (currentStep) {
    case 2:
      return <OverviewStep />;
    case 3:
      return <DownloadStep />;
    case 4:
      return <PermissionsStep />;
    default:
      return <WelcomeStep />;
  }
}
