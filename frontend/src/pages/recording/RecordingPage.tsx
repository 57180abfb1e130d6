import { PagePlaceholder } from "../PagePlaceholder";

export default function RecordingPage() {
  return <PagePlaceholder title="Recording" />;
}
