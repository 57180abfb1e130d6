import { SmallWindowPlaceholder } from "../SmallWindowPlaceholder";

export default function RecorderWidgetPage() {
  return <SmallWindowPlaceholder title="Recorder" />;
}
