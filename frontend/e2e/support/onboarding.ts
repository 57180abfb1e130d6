// The onboarding progress a test stores on its host before the page opens: the flow not
// completed, standing at `step`, neither model downloaded.
export function onboardingAt(step: number) {
  return {
    status: {
      version: "1.0",
      completed: false,
      current_step: step,
      model_status: { parakeet: "not_downloaded", summary: "not_downloaded" },
      last_updated: new Date().toISOString(),
    },
  };
}
