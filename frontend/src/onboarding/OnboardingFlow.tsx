// What fills the main window while onboarding is not completed. The welcome screen
// stands here until the set-up steps are built.
export function OnboardingFlow() {
  return (
    <div className="flex h-full items-center justify-center p-10" data-onboarding="">
      <div className="flex max-w-md flex-col items-center gap-3 text-center">
        <h1 className="text-3xl font-semibold tracking-tight">Welcome to Velmora</h1>
        <p className="text-sm text-muted">Record. Transcribe. Summarize. All on your device.</p>
      </div>
    </div>
  );
}
