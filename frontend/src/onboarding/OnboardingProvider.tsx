import type { ReactNode } from "react";

// The onboarding state: the stored progress, the database and model checks and the
// background downloads of the first launch. For now it only passes its children through.
export function OnboardingProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
