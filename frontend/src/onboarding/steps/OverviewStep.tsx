import { Info } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "@/bridge";
import type { BuiltinModelInfo, RecommendedModel } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { builtinModelService } from "@/services/builtinModels";
import { useOnboarding } from "../OnboardingProvider";
import { StepLayout } from "../StepLayout";
import { downloadSizeText, systemLine } from "../storedStatus";

export const EXTERNAL_PROVIDERS_TIP =
  "You can also select external AI providers like OpenAI, Claude, or Ollama for summary generation in settings.";

// The recommended summary model and its information, asked when the step opens.
function useRecommendation() {
  const [recommended, setRecommended] = useState<RecommendedModel | null>(null);
  const [info, setInfo] = useState<BuiltinModelInfo | null>(null);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const answer = await builtinModelService.getRecommendedModel();
        if (!live || !answer) return;
        setRecommended(answer);
        const details = await builtinModelService.getModelInfo(answer.recommended_model);
        if (live) setInfo(details);
      } catch (error) {
        console.error("Failed to get recommended model:", errorText(error));
      }
    })();
    return () => {
      live = false;
    };
  }, []);
  return { recommended, info };
}

export function OverviewStep() {
  const { goToStep } = useOnboarding();
  const { recommended, info } = useRecommendation();
  const lines = ["Download Transcription Engine", "Download Summarization Engine"];
  return (
    <StepLayout
      title="Setup Overview"
      description="Velmora requires that you download the Transcription & Summarization AI models for the software to work."
      markers
    >
      <div className="flex flex-col gap-4">
        <ul className="rounded-xl border bg-surface p-5 shadow-sm">
          {lines.map((title, index) => (
            <li key={title} className="flex items-center gap-2 py-1.5 text-sm">
              <span>
                <span className="font-semibold">{`Step ${index + 1} :  `}</span>
                {title}
              </span>
              {index === 1 && (
                <Tooltip>
                  <TooltipTrigger asChild>
                    <button type="button" aria-label="About summary providers" className="text-subtle hover:text-foreground">
                      <Info className="size-3.5" aria-hidden />
                    </button>
                  </TooltipTrigger>
                  <TooltipContent className="max-w-xs">{EXTERNAL_PROVIDERS_TIP}</TooltipContent>
                </Tooltip>
              )}
            </li>
          ))}
        </ul>
        {recommended && (
          <div className="rounded-xl border bg-surface p-5 text-sm shadow-sm" data-recommendation="">
            <p className="font-medium">{systemLine(recommended)}</p>
            <p className="mt-1 text-muted">{recommended.reason}.</p>
            {info && (
              <p className="mt-2 text-muted">
                Recommended summary model: <span className="font-medium text-foreground">{info.display_name}</span>
                {` (${downloadSizeText(info.size_mb)} download)`}
              </p>
            )}
          </div>
        )}
        <div className="flex justify-center pt-2">
          <Button size="lg" className="min-w-48" onClick={() => goToStep(3)}>
            Let's Go
          </Button>
        </div>
      </div>
    </StepLayout>
  );
}
