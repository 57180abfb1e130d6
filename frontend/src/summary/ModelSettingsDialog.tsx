// "Model Settings" opened from the summary panel: the summary model panel inside a dialog,
// with the panel's save step: store the configuration, tell every window, and close.
import { Link } from "wouter";
import { errorText, emit } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { VisuallyHidden } from "@/components/ui/visually-hidden";
import { toast } from "@/notices/notices";
import type { ModelConfig } from "@/state/modelConfig";

export const SUMMARY_SETTINGS_PATH = "/settings?tab=summaryModels";

// The host's save step of the summary model panel in this dialog.
export async function saveModelSettings(config: ModelConfig, apiKey: string | null): Promise<void> {
  try {
    await call("api_save_model_config", {
      provider: config.provider,
      model: config.model,
      whisperModel: config.whisperModel,
      apiKey,
      ollamaEndpoint: config.ollamaEndpoint ?? null,
    });
    await emit("model-config-updated", config);
    toast.success("Model settings saved successfully");
  } catch (failure) {
    console.error("[SummaryPanel] Failed to save model settings:", errorText(failure));
    toast.error("Failed to save model settings");
  }
}

export function ModelSettingsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-xl" data-model-settings="">
        <VisuallyHidden>
          <DialogTitle>Model Settings</DialogTitle>
        </VisuallyHidden>
        {/* The summary model panel mounts here; until it does, the settings page holds it. */}
        <DialogDescription>Choose the summary model and its provider.</DialogDescription>
        <Link href={SUMMARY_SETTINGS_PATH} className="text-sm font-medium text-accent underline-offset-4 hover:underline" onClick={() => onOpenChange(false)}>
          Open summary model settings
        </Link>
      </DialogContent>
    </Dialog>
  );
}
