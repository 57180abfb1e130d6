// "Model Settings" opened from the summary panel: the summary model panel inside a dialog,
// with the dialog's save step: store the configuration, tell every window, and close.
import { errorText, emit } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { VisuallyHidden } from "@/components/ui/visually-hidden";
import { toast } from "@/notices/notices";
import type { ModelConfig } from "@/state/modelConfig";
import { type ModelSaveStep, SummaryModelPanel } from "@/summary-model/SummaryModelPanel";

// The host's save step of the summary model panel in this dialog: true when it went
// through (a failure is shown, never thrown).
export async function saveModelSettings(config: ModelConfig, apiKey: string | null): Promise<boolean> {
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
    return true;
  } catch (failure) {
    console.error("[SummaryPanel] Failed to save model settings:", errorText(failure));
    toast.error("Failed to save model settings");
    return false;
  }
}

export function ModelSettingsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  // The dialog closes once the save step has run, whether it stored the choice or not.
  const save: ModelSaveStep = async (config, apiKey) => {
    const saved = await saveModelSettings(config, apiKey);
    onOpenChange(false);
    return saved;
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-h-[85vh] max-w-xl overflow-y-auto" data-model-settings="">
        <VisuallyHidden>
          <DialogTitle>Model Settings</DialogTitle>
          <DialogDescription>Choose the summary model and its provider.</DialogDescription>
        </VisuallyHidden>
        <SummaryModelPanel onSave={save} />
      </DialogContent>
    </Dialog>
  );
}
