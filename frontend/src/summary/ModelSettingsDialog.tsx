// "Model Settings" opened from the summary panel: the summary model panel inside a dialog,
// with the dialog's save step: store the configuration, tell every window, and close.
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { VisuallyHidden } from "@/components/ui/visually-hidden";
import { saveModelSettings } from "@/summary-model/saveModelSettings";
import { type ModelSaveStep, SummaryModelPanel } from "@/summary-model/SummaryModelPanel";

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
