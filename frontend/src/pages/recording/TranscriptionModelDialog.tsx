// The transcription model dialog: the speech-model manager of the settings page in a
// modal, opened by an actionable transcription error (with its message) or by the user.
import { Switch } from "radix-ui";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { TranscriptionModelsTab } from "@/pages/settings/transcription/TranscriptionModelsTab";
import { useConfig } from "@/state/ConfigContext";

export interface ModelDialogState {
  open: boolean;
  message: string;
}

export function TranscriptionModelDialog({ state, onClose }: { state: ModelDialogState; onClose: () => void }) {
  const { transcriptModelConfig, setTranscriptModelConfig, showConfidenceIndicator, toggleConfidenceIndicator } = useConfig();
  const withMessage = state.message.length > 0;
  return (
    <Dialog open={state.open} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-h-[90vh] max-w-3xl overflow-y-auto" data-model-dialog>
        <DialogHeader>
          <DialogTitle>{withMessage ? "Speech Recognition Setup Required" : "Transcription Model Settings"}</DialogTitle>
          {withMessage && <p className="text-sm text-muted">{state.message}</p>}
        </DialogHeader>
        <TranscriptionModelsTab
          transcriptModelConfig={transcriptModelConfig}
          setTranscriptModelConfig={setTranscriptModelConfig}
          onModelSelect={onClose}
        />
        <DialogFooter className="items-center sm:justify-between">
          <label className="flex items-center gap-3">
            <Switch.Root
              checked={showConfidenceIndicator}
              onCheckedChange={toggleConfidenceIndicator}
              aria-label="Show Confidence Indicators"
              className="relative h-5 w-9 rounded-full bg-faint data-[state=checked]:bg-accent"
            >
              <Switch.Thumb className="block size-4 translate-x-0.5 rounded-full bg-surface transition-transform data-[state=checked]:translate-x-4" />
            </Switch.Root>
            <span className="flex flex-col">
              <span className="text-sm font-medium">Show Confidence Indicators</span>
              <span className="text-xs text-muted">Display colored dots showing transcription confidence quality</span>
            </span>
          </label>
          <Button onClick={onClose}>{withMessage ? "Cancel" : "Done"}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
