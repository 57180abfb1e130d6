// The Ollama part of the panel: the optional endpoint, the fetched models with search,
// the not-installed notice, and the recommended model's pull.
import { Check, ChevronRight, Download, Loader2, X } from "lucide-react";
import { Collapsible } from "radix-ui";
import { useEffect, useState } from "react";
import { call } from "@/bridge/catalogue";
import { errorText } from "@/bridge";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { OLLAMA_DOWNLOAD_URL, OLLAMA_ENDPOINT_PLACEHOLDER, RECOMMENDED_OLLAMA_MODEL } from "@/config";
import { cn } from "@/lib/utils";
import { toast } from "@/notices/notices";
import { isOllamaUnreachableError } from "@/services/ollamaErrors";
import type { OllamaPulls } from "./ollamaPulls";
import { matchesOllamaSearch } from "./providers";
import type { OllamaList } from "./useOllamaList";

export const openOllamaDownloadPage = () =>
  call("open_external_url", { url: OLLAMA_DOWNLOAD_URL }).catch((error) =>
    console.error("[SummaryModel] Failed to open the Ollama download page:", errorText(error)),
  );

function Bar({ percent }: { percent: number }) {
  return (
    <div className="h-1.5 w-full overflow-hidden rounded-full bg-accent-soft">
      <div className="h-full bg-accent transition-all" style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
    </div>
  );
}

interface Props {
  ollama: OllamaList;
  pulls: OllamaPulls;
  selected: string;
  onPick: (model: string) => void;
}

export function OllamaSection({ ollama, pulls, selected, onPick }: Props) {
  const [search, setSearch] = useState("");
  const trimmed = ollama.endpoint.trim();
  const changed = trimmed !== ollama.lastFetched;
  const recommendedPulling = pulls.downloadingModels.has(RECOMMENDED_OLLAMA_MODEL);
  const recommendedProgress = Math.round(pulls.getProgress(RECOMMENDED_OLLAMA_MODEL) ?? 0);
  const shown = ollama.models.filter((model) => matchesOllamaSearch(model, search, selected));
  // The notices below a fetch that found no models ask for "Fetch models", which lives
  // in the endpoint fold-out: it opens with them so the button is in reach.
  const [endpointOpen, setEndpointOpen] = useState(false);
  const askingForFetch = ollama.fetched && !ollama.fetching && ollama.models.length === 0;
  useEffect(() => {
    if (askingForFetch) setEndpointOpen(true);
  }, [askingForFetch]);

  const pullRecommended = async () => {
    if (recommendedPulling) {
      toast.info(`${RECOMMENDED_OLLAMA_MODEL} is already downloading`, { description: `Progress: ${recommendedProgress}%` });
      return;
    }
    try {
      await call("pull_ollama_model", { modelName: RECOMMENDED_OLLAMA_MODEL, endpoint: trimmed || null });
      await ollama.fetchModels(true);
    } catch (failure) {
      if (isOllamaUnreachableError(errorText(failure))) {
        ollama.setNotInstalled(true);
        toast.error("Ollama is not installed", {
          description: "Please download and install Ollama before downloading models.",
          duration: 7_000,
          action: { label: "Download", onClick: () => void openOllamaDownloadPage() },
        });
      }
    }
  };

  return (
    <div className="flex flex-col gap-3" data-ollama-section="">
      <Collapsible.Root open={endpointOpen} onOpenChange={setEndpointOpen}>
        <Collapsible.Trigger className="group flex items-center gap-1 text-sm font-medium">
          <ChevronRight className="size-4 transition-transform group-data-[state=open]:rotate-90" />
          Local/LAN endpoint (optional)
        </Collapsible.Trigger>
        <Collapsible.Content className="mt-2 flex flex-col gap-2">
          <p className="text-xs text-muted">
            Local-service mode may send transcripts to this host. Use HTTP only for localhost; LAN endpoints require HTTPS.
          </p>
          <div className="flex items-center gap-2">
            <div className="relative flex-1">
              <Input
                aria-label="Ollama endpoint"
                placeholder={OLLAMA_ENDPOINT_PLACEHOLDER}
                value={ollama.endpoint}
                aria-invalid={ollama.check === "invalid"}
                data-endpoint-check={ollama.check}
                onChange={(e) => ollama.setEndpoint(e.target.value)}
                className={cn("pr-8", ollama.check === "invalid" && "border-red-500")}
              />
              <span className="absolute inset-y-0 right-2 flex items-center">
                {ollama.check === "valid" && <Check className="size-4 text-green-600" aria-label="Endpoint looks valid" />}
                {ollama.check === "invalid" && <X className="size-4 text-red-600" aria-label="Endpoint is not valid" />}
              </span>
            </div>
            <Button variant="outline" disabled={ollama.fetching} onClick={() => void ollama.fetchModels(false)}>
              {ollama.fetching ? (
                <>
                  <Loader2 className="animate-spin" />
                  Fetching…
                </>
              ) : (
                "Fetch models"
              )}
            </Button>
          </div>
          {ollama.error && <p className="text-xs text-red-600">{ollama.error}</p>}
          {changed && !ollama.error && (
            <p className="rounded-md bg-yellow-400/15 p-2 text-xs text-yellow-800 dark:text-yellow-300">
              Endpoint changed. Click "Fetch models" to load models from the new endpoint before saving.
            </p>
          )}
        </Collapsible.Content>
      </Collapsible.Root>

      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold">Available Ollama models</h3>
        {ollama.lastFetched && ollama.models.length > 0 && (
          <span className="text-xs text-muted">
            Using: <code>{ollama.lastFetched}</code>
          </span>
        )}
      </div>
      {ollama.models.length > 0 && (
        <Input placeholder="Search models..." aria-label="Search Ollama models" value={search} onChange={(e) => setSearch(e.target.value)} />
      )}
      {ollama.fetching && (
        <div className="flex items-center gap-2 text-sm text-muted">
          <Loader2 className="size-4 animate-spin" />
          Loading models...
        </div>
      )}
      {ollama.models.length === 0 && ollama.notInstalled && (
        <div className="flex flex-col gap-2 rounded-md border border-orange-500/30 bg-orange-500/10 p-3 text-sm" data-ollama-missing="">
          <p>Ollama is not installed or not running. Please download and install Ollama to use local models.</p>
          <Button variant="outline" size="sm" className="self-start" onClick={() => void openOllamaDownloadPage()}>
            <Download />
            Download Ollama
          </Button>
          <p className="text-xs text-muted">After installing Ollama, restart Velmora and click "Fetch models" to continue.</p>
        </div>
      )}
      {ollama.models.length === 0 && !ollama.notInstalled && (
        <div className="flex flex-col gap-2 text-sm">
          <p className="text-muted">
            {changed
              ? 'Endpoint changed. Click "Fetch models" to load models from the new endpoint.'
              : 'No models found. Download the recommended model or click "Fetch models" to load available Ollama models.'}
          </p>
          {!changed && (
            <>
              <Button variant="outline" size="sm" className="self-start" disabled={recommendedPulling} onClick={() => void pullRecommended()}>
                <Download />
                {recommendedPulling
                  ? `Downloading ${RECOMMENDED_OLLAMA_MODEL}…`
                  : `Download ${RECOMMENDED_OLLAMA_MODEL} (Recommended, ~800MB)`}
              </Button>
              {recommendedPulling && (
                <div className="flex flex-col gap-1 rounded-md border border-border p-2" data-pull-progress="">
                  <div className="flex justify-between text-xs">
                    <span>Downloading {RECOMMENDED_OLLAMA_MODEL}</span>
                    <span>{recommendedProgress}%</span>
                  </div>
                  <Bar percent={recommendedProgress} />
                </div>
              )}
            </>
          )}
        </div>
      )}
      {ollama.models.length > 0 && !changed && (
        <div className="flex max-h-[calc(100vh-450px)] flex-col gap-1 overflow-y-auto" role="list" data-ollama-models="">
          {shown.length === 0 ? (
            <p className="text-sm text-muted">No models found matching "{search}". Try a different search term.</p>
          ) : (
            shown.map((model) => {
              const pulling = pulls.downloadingModels.has(model.name);
              const progress = Math.round(pulls.getProgress(model.name) ?? 0);
              return (
                <button
                  key={model.name}
                  type="button"
                  role="listitem"
                  data-ollama-model={model.name}
                  aria-current={model.name === selected}
                  onClick={() => !pulling && onPick(model.name)}
                  className={cn(
                    "flex flex-col gap-1 rounded-md border border-border px-3 py-2 text-left text-sm",
                    model.name === selected && "ring-2 ring-accent",
                  )}
                >
                  <span>
                    <strong>{model.name}</strong> · <span className="font-mono text-xs">{model.size}</span>
                  </span>
                  {pulling && (
                    <span className="flex flex-col gap-1 text-xs">
                      <span className="flex justify-between">
                        <span>Downloading…</span>
                        <span>{progress}%</span>
                      </span>
                      <Bar percent={progress} />
                    </span>
                  )}
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}
