import { Lock, Sparkles, WifiOff } from "lucide-react";
import { Button } from "@/components/ui/button";
import { useOnboarding } from "../OnboardingProvider";
import { StepLayout } from "../StepLayout";

const POINTS = [
  { Icon: Lock, text: "Your data never leaves your device" },
  { Icon: Sparkles, text: "Intelligent summaries & insights" },
  { Icon: WifiOff, text: "Works offline, no cloud required" },
];

export function WelcomeStep() {
  const { goToStep } = useOnboarding();
  return (
    <StepLayout title="Welcome to Velmora" description="Record. Transcribe. Summarize. All on your device.">
      <div className="flex flex-col items-center gap-6">
        <ul className="w-full max-w-sm rounded-xl border bg-surface p-5 shadow-sm">
          {POINTS.map(({ Icon, text }) => (
            <li key={text} className="flex items-center gap-3 py-1.5 text-sm">
              <span className="flex size-7 items-center justify-center rounded-full bg-accent-soft">
                <Icon className="size-3.5" aria-hidden />
              </span>
              {text}
            </li>
          ))}
        </ul>
        <div className="flex flex-col items-center gap-2">
          <Button size="lg" className="min-w-48" onClick={() => goToStep(2)}>
            Get Started
          </Button>
          <p className="text-xs text-subtle">Takes less than 3 minutes</p>
        </div>
      </div>
    </StepLayout>
  );
}
