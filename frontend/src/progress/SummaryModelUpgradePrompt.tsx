// Offers a better built-in summary model when the configured one is of the older family
// and the machine suits a newer one: downloads it, selects it once it is ready, and
// offers to delete the old model.
import { AlertCircleIcon, SparklesIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { emit, errorText } from "@/bridge";
import type { BuiltinDownloadProgress, BuiltinModelInfo, RecommendedModel } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { Button } from "@/components/ui/button";
import { confirmDialog } from "@/confirm/confirmDialog";
import { toast } from "@/notices/notices";
import { builtinModelService, isBuiltinModelInstalled } from "@/services/builtinModels";
import { configService } from "@/services/configService";
import { useConfig } from "@/state/ConfigContext";
import { rememberProviderModel } from "@/state/storedPreferences";
import { BUILTIN_PROVIDER, declineUpgrade, offersUpgrade, upgradeApplies, upgradeSizeText, upgradeText } from "./summaryUpgrade";

interface Offer {
  recommendation: RecommendedModel;
  recommended: BuiltinModelInfo | null;
  configuredModel: string;
  configured: BuiltinModelInfo | null;
}

type Phase = "idle" | "downloading" | "ready" | "error";

const STILL_SELECTED = "Your Gemma 3 model is still selected.";

async function offerCleanUp(old: BuiltinModelInfo): Promise<void> {
  const confirmed = await confirmDialog({
    title: `Free up ${upgradeSizeText(old.size_mb)}?`,
    description: "Delete the old Gemma 3 model now that the new summary model is downloaded and selected.",
    cancelLabel: "Keep it",
    confirmLabel: "Delete old model",
    destructive: true,
  });
  if (!confirmed) return;
  try {
    await builtinModelService.deleteModel(old.name);
    toast.success("Old model deleted", { description: `${old.display_name || old.name} was removed from disk.` });
  } catch (error) {
    toast.error("Could not delete old model", { description: errorText(error) });
  }
}

export function SummaryModelUpgradePrompt() {
  const { modelConfig, setModelConfig } = useConfig();
  const [offer, setOffer] = useState<Offer | null>(null);
  const [phase, setPhase] = useState<Phase>("idle");
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const configNow = useRef(modelConfig);
  configNow.current = modelConfig;

  const { provider, model } = modelConfig;
  useEffect(() => {
    if (!upgradeApplies(provider, model)) {
      setOffer(null);
      return;
    }
    let current = true;
    (async () => {
      const recommendation = await builtinModelService.getRecommendedModel();
      if (!offersUpgrade(recommendation)) return;
      const [recommended, configured] = await Promise.all([
        builtinModelService.getModelInfo(recommendation.recommended_model),
        builtinModelService.getModelInfo(model),
      ]);
      if (!current) return;
      setPhase("idle");
      setPercent(0);
      setError(null);
      setOffer({ recommendation, recommended, configuredModel: model, configured });
    })().catch((failure) => console.error("[BuiltInModelMigrationPrompt] Failed to check migration:", errorText(failure)));
    return () => {
      current = false;
    };
  }, [provider, model]);

  const target = offer?.recommendation.recommended_model;
  useBridgeEvent<BuiltinDownloadProgress>("builtin-ai-download-progress", ({ payload }) => {
    if (!target || payload?.model !== target) return;
    if (payload.status === "error") {
      setPhase("error");
      setError(payload.error || "Download failed");
    } else if (payload.status === "cancelled") {
      setPhase("idle");
      setPercent(0);
    } else if (typeof payload.progress === "number") {
      setPercent(payload.progress);
    }
  });

  if (!offer || phase === "ready") return null;
  const newModel = offer.recommendation.recommended_model;

  const notNow = () => {
    declineUpgrade(newModel);
    setOffer(null);
  };

  const upgrade = async () => {
    setPhase("downloading");
    setPercent(0);
    setError(null);
    try {
      await builtinModelService.downloadModel(newModel);
      if (!(await builtinModelService.isModelReady(newModel, true))) {
        throw new Error(`${newModel} downloaded, but is not ready yet.`);
      }
      const next = { ...configNow.current, provider: BUILTIN_PROVIDER, model: newModel };
      await configService.saveModelConfig(next);
      setModelConfig(next);
      rememberProviderModel(BUILTIN_PROVIDER, newModel);
      await emit("model-config-updated", next).catch((failure) =>
        console.error("[BuiltInModelMigrationPrompt] Failed to broadcast the new model:", errorText(failure)),
      );
      declineUpgrade(newModel);
      setPhase("ready");
      toast.success("Summary model upgraded", { description: `${newModel} is now selected for built-in summaries.` });
      setOffer(null);
      const old = offer.configured;
      if (isBuiltinModelInstalled(old) && old && old.name === offer.configuredModel) void offerCleanUp(old);
    } catch (failure) {
      const text = errorText(failure);
      if (text.startsWith("CANCELLED:")) return;
      setPhase("error");
      setError(text);
      toast.error("Model upgrade failed", { description: STILL_SELECTED });
    }
  };

  const cancel = async () => {
    try {
      await builtinModelService.cancelDownload(newModel);
      setPhase("idle");
      setPercent(0);
      toast.info("Download cancelled", { description: STILL_SELECTED });
    } catch (failure) {
      toast.error("Could not cancel download", { description: errorText(failure) });
    }
  };

  return (
    <div className="pointer-events-none sticky bottom-4 z-30 flex justify-center px-4" data-upgrade-prompt={phase}>
      <div className="pointer-events-auto w-full max-w-[640px] rounded-xl border bg-surface p-4 text-foreground shadow-lg">
        <div className="flex gap-3">
          <SparklesIcon className="mt-0.5 size-5 shrink-0 text-accent" aria-hidden />
          <div className="min-w-0 flex-1">
            <p className="text-sm font-semibold">A smarter summary model is available for your hardware</p>
            <p className="mt-1 text-sm text-muted">
              {upgradeText(offer.recommendation, offer.recommended, offer.configuredModel, offer.configured)}
            </p>
            {phase === "downloading" && (
              <div className="mt-3 flex flex-col gap-1">
                <div className="flex justify-between text-xs text-muted tabular-nums">
                  <span>Downloading</span>
                  <span>{Math.round(percent)}%</span>
                </div>
                <div className="h-1.5 w-full overflow-hidden rounded-full bg-accent-soft">
                  <div className="h-full rounded-full bg-accent" style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
                </div>
              </div>
            )}
            {phase === "error" && error && (
              <p className="mt-2 flex items-center gap-1.5 text-sm text-red-700 dark:text-red-300" role="alert">
                <AlertCircleIcon className="size-4 shrink-0" aria-hidden /> {error}
              </p>
            )}
            <div className="mt-3 flex justify-end gap-2">
              {phase === "downloading" ? (
                <Button size="sm" variant="outline" onClick={() => void cancel()}>
                  Cancel
                </Button>
              ) : (
                <>
                  <Button size="sm" variant="outline" onClick={notNow}>
                    Not now
                  </Button>
                  <Button size="sm" onClick={() => void upgrade()}>
                    Upgrade now
                  </Button>
                </>
              )}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
