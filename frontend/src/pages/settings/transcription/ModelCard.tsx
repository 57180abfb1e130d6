// One speech model's card: its name, tagline and state, with the actions its state
// allows and, while it is not installed, the files it needs.
import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "@/bridge";
import type { ModelArtifactFile } from "@/bridge/records";
import { Glyph } from "@/components/Glyph";
import { Button } from "@/components/ui/button";
import { RECOMMENDED_SPEECH_MODEL } from "@/config";
import { formatBytes } from "@/lib/numbers";
import { cn } from "@/lib/utils";
import { formatModelSize, modelArtifactFiles } from "@/services/speechModels";
import { type ModelEntry, modelDisplay, statusKind } from "./modelStatus";

export interface ModelCardActions {
  onPick: () => void;
  onDownload: () => void;
  onCancel: () => void;
  onDelete: () => void;
  onImport: () => void;
}

// The model's files as the manifest lists them, asked once; a failure shows none.
function useModelFiles(modelName: string): ModelArtifactFile[] {
  const [files, setFiles] = useState<ModelArtifactFile[]>([]);
  useEffect(() => {
    let live = true;
    modelArtifactFiles(modelName).then(
      (answer) => live && setFiles(Array.isArray(answer) ? answer : []),
      (error) => console.warn(`Failed to list the files of ${modelName}:`, errorText(error)),
    );
    return () => {
      live = false;
    };
  }, [modelName]);
  return files;
}

function StatusDot({ className }: { className: string }) {
  return <span className={cn("inline-block size-2 rounded-full", className)} aria-hidden />;
}

export function ModelCard({
  model,
  selected,
  busy,
  actions,
}: {
  model: ModelEntry;
  selected: boolean;
  busy: boolean;
  actions: ModelCardActions;
}) {
  const display = modelDisplay(model);
  const files = useModelFiles(model.name);
  const kind = statusKind(model.status);
  const available = kind === "Available";
  const highlighted = selected && available;
  const notInstalled = kind === "Missing" || kind === "Error" || kind === "Corrupted";
  const progress = typeof model.status === "object" && "Downloading" in model.status ? model.status.Downloading : 0;

  return (
    <div
      data-model={model.name}
      data-status={kind}
      role={available ? "button" : undefined}
      tabIndex={available ? 0 : undefined}
      aria-pressed={available ? highlighted : undefined}
      onClick={available ? actions.onPick : undefined}
      onKeyDown={
        available
          ? (event) => {
              if (event.target === event.currentTarget && (event.key === "Enter" || event.key === " ")) {
                event.preventDefault();
                actions.onPick();
              }
            }
          : undefined
      }
      className={cn(
        "group relative overflow-hidden rounded-xl border bg-surface p-4 shadow-sm transition-colors",
        available && "cursor-pointer hover:border-ring",
        highlighted && "border-accent ring-1 ring-accent",
      )}
    >
      {model.name === RECOMMENDED_SPEECH_MODEL && (
        <span className="absolute top-0 right-0 rounded-bl-lg bg-accent px-2 py-0.5 text-[10px] font-semibold tracking-wide text-accent-foreground uppercase">
          Recommended
        </span>
      )}
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <div className="flex items-center gap-2">
            <span className="text-lg leading-none" aria-hidden data-model-icon="">
              <Glyph char={display.icon} />
            </span>
            <span className="font-semibold">{display.friendlyName}</span>
            {display.version && <span className="text-xs text-subtle">{display.version}</span>}
            {highlighted && (
              <span className="rounded-full bg-success/15 px-1.5 text-xs font-semibold text-success" aria-label="Selected">
                ✓
              </span>
            )}
          </div>
          <p className="mt-1 text-sm text-muted">{display.tagline}</p>
          {notInstalled && files.length > 0 && (
            <ul className="mt-2 flex flex-col gap-0.5 font-mono text-[11px] text-subtle" aria-label="Model files">
              {files.map((file) => (
                <li key={file.filename}>
                  {file.filename}, {formatBytes(file.size_bytes)} bytes
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-2 pt-4" onClick={(event) => event.stopPropagation()}>
          {kind === "Available" && (
            <>
              <span className="flex items-center gap-1.5 text-xs font-medium text-success">
                <StatusDot className="bg-success" /> Ready
              </span>
              <button
                type="button"
                title="Delete model to free up space"
                aria-label="Delete model to free up space"
                onClick={actions.onDelete}
                className="rounded p-1 text-subtle opacity-0 transition-opacity group-hover:opacity-100 hover:text-red-600 focus-visible:opacity-100"
              >
                <Trash2 className="size-4" aria-hidden />
              </button>
            </>
          )}
          {kind === "Verifying" && (
            <span className="flex items-center gap-1.5 text-xs text-subtle">
              <StatusDot className="animate-pulse bg-stone-400" /> Checking…
            </span>
          )}
          {notInstalled && !busy && (
            <Button size="sm" variant="outline" onClick={actions.onImport}>
              Install from file…
            </Button>
          )}
          {kind === "Missing" && (
            <Button size="sm" onClick={actions.onDownload}>
              Download
            </Button>
          )}
          {kind === "Error" && (
            <Button size="sm" onClick={actions.onDownload}>
              Retry
            </Button>
          )}
          {kind === "Corrupted" && (
            <>
              <Button size="sm" variant="destructive" onClick={actions.onDelete}>
                Delete
              </Button>
              <Button size="sm" onClick={actions.onDownload}>
                Re-download
              </Button>
            </>
          )}
          {kind === "Downloading" && (
            <>
              <span className="text-xs text-muted">Downloading…</span>
              <span className="text-xs font-semibold tabular-nums" data-progress="">
                {Math.round(progress)}%
              </span>
              <Button size="sm" variant="outline" title="Cancel download" onClick={actions.onCancel}>
                Cancel
              </Button>
            </>
          )}
        </div>
      </div>
      {kind === "Error" && typeof model.status === "object" && "Error" in model.status && (
        <p className="mt-2 text-xs text-red-600 dark:text-red-400">{model.status.Error}</p>
      )}
      {kind === "Downloading" && (
        <div className="mt-3 flex flex-col gap-1">
          <div className="h-1.5 overflow-hidden rounded-full bg-accent-soft">
            <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${Math.min(100, Math.max(0, progress))}%` }} />
          </div>
          <span className="text-[11px] text-subtle tabular-nums">
            {model.size_mb > 0
              ? `${formatModelSize(Math.round((model.size_mb * progress) / 100))} / ${formatModelSize(model.size_mb)}`
              : "Downloading..."}
          </span>
        </div>
      )}
    </div>
  );
}
