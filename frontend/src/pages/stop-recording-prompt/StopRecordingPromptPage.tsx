// "Stop the recording?": offers to stop when meeting audio has ended or the recording
// has run long.
import { call } from "@/bridge/catalogue";
import type { StopPromptUpdate } from "@/bridge/records";
import { PromptPill } from "../recorder-widget/pill";
import { usePromptState } from "../recorder-widget/promptState";

export default function StopRecordingPromptPage() {
  const { value: update, busy, answer } = usePromptState<StopPromptUpdate>("stop-recording-prompt-updated", (status) =>
    status?.stop_prompt_reason ? { reason: status.stop_prompt_reason, recording_minutes: 0 } : null,
  );

  return (
    <PromptPill
      dragFailure="Failed to drag stop recording prompt:"
      badge={<span className="size-2.5 rounded-[2px] bg-white" />}
      kicker="Still recording"
      question="Stop the recording?"
      reason={update?.reason || "Meeting audio is no longer detected"}
      busy={busy}
      answer={{
        label: "Stop",
        icon: <span className="size-2.5 rounded-[2px] bg-white" aria-hidden />,
        onClick: () => void answer(() => call("confirm_stop_recording_prompt"), "confirm stop recording prompt"),
      }}
      dismiss={{
        label: "Keep recording",
        onClick: () => void answer(() => call("dismiss_stop_recording_prompt"), "dismiss stop recording prompt"),
      }}
    />
  );
}
