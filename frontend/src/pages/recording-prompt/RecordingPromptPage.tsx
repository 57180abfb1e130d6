import { SmallWindowPlaceholder } from "../SmallWindowPlaceholder";

export default function RecordingPromptPage() {
  return <SmallWindowPlaceholder title="Start recording?" />;
}
