// "Stop the recording?": offers to stop when meeting audio has ended or the recording
// has run long.
import { XIcon } from "lucide-react";
import { call } from "@/bridge/catalogue";
import type { StopPromptUpdate } from "@/bridge/records";
import { Pill, PillButton } from "../recorder-widget/pill";
import { usePromptState } from "../recorder-widget/promptState";

export default function StopRecordingPromptPage() {
  const { value: update, busy, answer } = usePromptState<StopPromptUpdate>("stop-recording-prompt-updated", (status) =>
    status?.stop_prompt_reason ? { reason: status.stop_prompt_reason, recording_minutes: 0 } : null,
  );

  const reason = update?.reason || "Meeting audio is no longer detected";
  return (
    <Pill dragFailure="Failed to drag stop recording prompt:">
      <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-red-600" aria-hidden>
        <span className="size-3 rounded-[2px] bg-white" />
      </span>
      <div className="flex min-w-0 flex-1 flex-col leading-tight">
        <span className="truncate text-[10px] text-white/70">Still recording</span>
        <span className="truncate text-sm font-semibold">Stop the recording?</span>
        <span className="truncate text-[11px] text-white/70" title={reason} data-prompt-reason="">
          {reason}
        </span>
      </div>
      <button
        type="button"
        disabled={busy}
        onClick={() => void answer(() => call("confirm_stop_recording_prompt"), "confirm stop recording prompt")}
        className="flex h-8 shrink-0 cursor-pointer items-center gap-1.5 rounded-full bg-red-600 px-3 text-sm font-medium hover:bg-red-700 disabled:cursor-default disabled:opacity-40"
      >
        <span className="size-3 rounded-[2px] bg-white" aria-hidden /> Stop
      </button>
      <PillButton
        label="Keep recording"
        disabled={busy}
        onClick={() => void answer(() => call("dismiss_stop_recording_prompt"), "dismiss stop recording prompt")}
      >
        <XIcon />
      </PillButton>
    </Pill>
  );
}
