import type { ModelArtifactFile } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { OFFLINE_MODEL_FILES_URL } from "@/config";
import { formatBytes } from "@/lib/numbers";

function FileLines({ heading, files }: { heading: string; files: readonly ModelArtifactFile[] }) {
  return (
    <div>
      <h3 className="text-xs font-semibold">{heading}</h3>
      <ul className="mt-1 flex flex-col gap-0.5 font-mono text-[11px] text-subtle">
        {files.map((file) => (
          <li key={file.filename}>
            {file.filename}, {formatBytes(file.size_bytes)} bytes
          </li>
        ))}
      </ul>
    </div>
  );
}

export function OfflinePanel({
  speechFiles,
  summaryFiles,
  installing,
  onChoose,
}: {
  speechFiles: readonly ModelArtifactFile[];
  summaryFiles: readonly ModelArtifactFile[];
  installing: boolean;
  onChoose: () => void;
}) {
  return (
    <div className="flex flex-col gap-3 rounded-xl border bg-surface p-4 text-sm shadow-sm" data-offline-panel="">
      <p className="text-muted">
        On a connected device, get these files from <span className="font-mono text-xs break-all text-foreground">{OFFLINE_MODEL_FILES_URL}</span>{" "}
        and copy them to this computer.
      </p>
      <FileLines heading="Transcription Engine" files={speechFiles} />
      <FileLines heading="Summary Engine" files={summaryFiles} />
      <div>
        <Button size="sm" variant="outline" disabled={installing} onClick={onChoose}>
          {installing ? "Verifying and installing…" : "Choose model files"}
        </Button>
      </div>
    </div>
  );
}
