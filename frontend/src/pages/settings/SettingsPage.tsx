import { useConfig } from "@/state/ConfigContext";
import { PagePlaceholder } from "../PagePlaceholder";
import { TranscriptionModelsTab } from "./transcription/TranscriptionModelsTab";

// Until the page's tabs are built, the settings show the Transcription tab alone.
export default function SettingsPage() {
  const { transcriptModelConfig, setTranscriptModelConfig } = useConfig();
  return (
    <PagePlaceholder title="Settings">
      <div className="pt-4 text-foreground">
        <TranscriptionModelsTab transcriptModelConfig={transcriptModelConfig} setTranscriptModelConfig={setTranscriptModelConfig} />
      </div>
    </PagePlaceholder>
  );
}
