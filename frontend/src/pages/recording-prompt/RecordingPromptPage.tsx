// "Record this meeting?": offers to record a meeting that was detected.
import { MicIcon, XIcon } from "lucide-react";
import { call } from "@/bridge/catalogue";
import type { MeetingDetection } from "@/bridge/records";
import { Pill, PillButton } from "../recorder-widget/pill";
import { usePromptState } from "../recorder-widget/promptState";
import { detectionFromStatus, promptLines } from "./detection";

export default function RecordingPromptPage() {
  const { value: detection, busy, answer } = usePromptState<MeetingDetection>("meeting-detected", detectionFromStatus);

  const lines = promptLines(detection);
  return (
    <Pill dragFailure="Failed to drag recording prompt:">
      <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-red-600" aria-hidden>
        <MicIcon className="size-4" />
      </span>
      <div className="flex min-w-0 flex-1 flex-col leading-tight">
        <span className="truncate text-[10px] text-white/70" data-prompt-platform="">
          {lines.platform}
        </span>
        <span className="truncate text-sm font-semibold">Record this meeting?</span>
        <span className="truncate text-[11px] text-white/70" title={lines.reason} data-prompt-reason="">
          {lines.reason}
        </span>
      </div>
      <button
        type="button"
        disabled={busy}
        onClick={() => void answer(() => call("accept_recording_prompt"), "accept recording prompt")}
        className="flex h-8 shrink-0 cursor-pointer items-center gap-1.5 rounded-full bg-red-600 px-3 text-sm font-medium hover:bg-red-700 disabled:cursor-default disabled:opacity-40"
      >
        <MicIcon className="size-4" aria-hidden /> Record
      </button>
      <PillButton
        label="Dismiss recording prompt"
        disabled={busy}
        onClick={() =>
          void answer(
            () => call("dismiss_recording_prompt", { promptKey: detection?.prompt_key ?? null }),
            "dismiss recording prompt",
          )
        }
      >
        <XIcon />
      </PillButton>
    </Pill>
  );
}
