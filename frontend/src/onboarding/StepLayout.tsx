// The frame of an onboarding step: a centred column with the step markers (steps 2 and
// 3), the title, the description and the step's content, scrollable.
import { Brain, Check, CircleCheck, Download, Lock } from "lucide-react";
import type { ComponentType, ReactNode } from "react";
import { cn } from "@/lib/utils";
import { useOnboarding } from "./OnboardingProvider";

const STEP_ICONS: readonly ComponentType<{ className?: string }>[] = [Lock, Brain, Download, CircleCheck];
const STEP_NAMES = ["Welcome", "Setup overview", "Downloads", "Permissions"];

function StepMarkers() {
  const { currentStep, goToStep } = useOnboarding();
  return (
    <ol className="mb-8 flex items-center justify-center" aria-label="Setup steps">
      {STEP_ICONS.map((Icon, index) => {
        const step = index + 1;
        const done = step < currentStep;
        const current = step === currentStep;
        return (
          <li key={step} className="flex items-center">
            {index > 0 && <span className={cn("mx-1.5 h-px w-8", done || current ? "bg-accent" : "bg-border")} aria-hidden />}
            {done ? (
              <button
                type="button"
                aria-label={`Back to ${STEP_NAMES[index]}`}
                onClick={() => goToStep(step)}
                className="flex size-7 items-center justify-center rounded-full bg-accent text-accent-foreground transition-opacity hover:opacity-80"
              >
                <Check className="size-3.5" />
              </button>
            ) : (
              <span
                aria-current={current ? "step" : undefined}
                aria-label={STEP_NAMES[index]}
                className={cn(
                  "flex items-center justify-center rounded-full",
                  current ? "size-10 bg-accent text-accent-foreground shadow-md" : "size-7 bg-accent-soft text-faint",
                )}
              >
                <Icon className={current ? "size-5" : "size-3.5"} />
              </span>
            )}
          </li>
        );
      })}
    </ol>
  );
}

export function StepLayout({
  title,
  description,
  markers = false,
  children,
}: {
  title: string;
  description: string;
  markers?: boolean;
  children: ReactNode;
}) {
  return (
    <div className="h-full overflow-y-auto" data-onboarding="">
      <div className="mx-auto flex min-h-full max-w-xl flex-col justify-center px-6 py-12">
        {markers && <StepMarkers />}
        <div className="mb-8 text-center">
          <h1 className="text-3xl font-semibold tracking-tight">{title}</h1>
          <p className="mt-3 text-sm text-muted">{description}</p>
        </div>
        {children}
      </div>
    </div>
  );
}
