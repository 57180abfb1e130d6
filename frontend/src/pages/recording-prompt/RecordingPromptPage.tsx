// "Record this meeting?": offers to record a meeting that was detected.
import { MicIcon } from "lucide-react";
import { call } from "@/bridge/catalogue";
import type { MeetingDetection } from "@/bridge/records";
import { PromptPill } from "../recorder-widget/pill";
import { usePromptState } from "../recorder-widget/promptState";
import { detectionFromStatus, promptLines } from "./detection";

export default function RecordingPromptPage() {
  const { value: detection, busy, answer } = usePromptState<MeetingDetection>("meeting-detected", detectionFromStatus);

  const lines = promptLines(detection);
  return (
    <PromptPill
      dragFailure="Failed to drag recording prompt:"
      badge={<MicIcon className="size-3.5" />}
      kicker={<span data-prompt-platform="">{lines.platform}</span>}
      question="Record this meeting?"
      reason={lines.reason}
      busy={busy}
      answer={{
        label: "Record",
        icon: <MicIcon className="size-3.5" aria-hidden />,
        onClick: () => void answer(() => call("accept_recording_prompt"), "accept recording prompt"),
      }}
      dismiss={{
        label: "Dismiss recording prompt",
        onClick: () =>
          void answer(() => call("dismiss_recording_prompt", { promptKey: detection?.prompt_key ?? null }), "dismiss recording prompt"),
      }}
    />
  );
}
