import { SmallWindowPlaceholder } from "../SmallWindowPlaceholder";

export default function StopRecordingPromptPage() {
  return <SmallWindowPlaceholder title="Stop recording?" />;
}
