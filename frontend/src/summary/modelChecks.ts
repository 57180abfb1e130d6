// The checks a summary run makes of its model before it starts: Ollama must list a
// model, and a built-in model must be downloaded and intact. Each failure names its
// error text (shown in the panel), its notice and whether Model Settings should open.
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { toast } from "@/notices/notices";
import { isOllamaUnreachableError } from "@/services/ollamaErrors";

export interface CheckFailure {
  error: string | null; // the panel's error text; null: none
  openSettings: boolean;
}

// Where Ollama is downloaded.
export const OLLAMA_DOWNLOAD_URL = "https://ollama.com/download";

export const OLLAMA_MISSING_TITLE = "Ollama is not installed";
const OLLAMA_MISSING_DESCRIPTION = "Please download and install Ollama to use local models.";

export function showOllamaMissing(): void {
  toast.error(OLLAMA_MISSING_TITLE, {
    description: OLLAMA_MISSING_DESCRIPTION,
    duration: 7_000,
    action: { label: "Download", onClick: () => void call("open_external_url", { url: OLLAMA_DOWNLOAD_URL }).catch(() => {}) },
  });
}

// The toolbar's check before a generate request: only for Ollama; true when the run may
// go on.
export async function toolbarOllamaCheck(endpoint: string | null, openSettings: () => void): Promise<boolean> {
  try {
    const models = await call("get_ollama_models", { endpoint });
    if (Array.isArray(models) && models.length > 0) return true;
    toast.error("No Ollama models found. Please download gemma2:2b from Model Settings.", { duration: 5_000 });
  } catch (failure) {
    if (isOllamaUnreachableError(errorText(failure))) showOllamaMissing();
    else toast.error("Failed to check Ollama models. Please check if Ollama is running and download a model.", { duration: 5_000 });
  }
  openSettings();
  return false;
}

// The run's own Ollama check; null when the run may go on.
export async function runOllamaCheck(endpoint: string | null): Promise<CheckFailure | null> {
  try {
    const models = await call("get_ollama_models", { endpoint });
    if (Array.isArray(models) && models.length > 0) return null;
    const text = "No Ollama models found. Please download gemma3:1b from Model Settings.";
    toast.error(text, { duration: 5_000 });
    return { error: text, openSettings: true };
  } catch (failure) {
    if (isOllamaUnreachableError(errorText(failure))) {
      showOllamaMissing();
      return { error: `${OLLAMA_MISSING_TITLE}. ${OLLAMA_MISSING_DESCRIPTION}`, openSettings: true };
    }
    const text = "Failed to check Ollama models. Please ensure Ollama is running and download a model from Settings.";
    toast.error(text, { duration: 5_000 });
    return { error: text, openSettings: true };
  }
}

export const VERIFY_NOTICE_ID = "builtin-model-verify";
export const VERIFY_NOTICE_DELAY_MS = 2_500;

// The built-in model's readiness; null when it is ready.
export async function runBuiltinCheck(model: string): Promise<CheckFailure | null> {
  if (!model) {
    toast.error("No built-in AI model selected", { description: "Please select a model in settings", duration: 5_000 });
    return { error: "No built-in AI model selected. Please select a model in settings.", openSettings: true };
  }
  try {
    const timer = setTimeout(() => {
      toast.info("Verifying model file…", {
        id: VERIFY_NOTICE_ID,
        duration: Number.POSITIVE_INFINITY,
        description: `${model} changed on disk, so a one-time integrity check is running. Large models can take a few minutes.`,
      });
    }, VERIFY_NOTICE_DELAY_MS);
    let ready: boolean;
    try {
      ready = await call("builtin_ai_is_model_ready", { modelName: model, refresh: true });
    } finally {
      clearTimeout(timer);
      toast.dismiss(VERIFY_NOTICE_ID);
    }
    if (ready) return null;
    const info = await call("builtin_ai_get_model_info", { modelName: model });
    const status = (info?.status ?? null) as { type?: string; progress?: number; error?: string } | null;
    switch (status?.type) {
      case "downloading":
        toast.info("Model download in progress", {
          description: `${model} is downloading (${status.progress ?? 0}%). Please wait until download completes.`,
          duration: 5_000,
        });
        return { error: null, openSettings: false };
      case "not_downloaded":
        toast.error("Built-in AI model not downloaded", {
          description: `${model} needs to be downloaded. Please download it in model settings.`,
          duration: 7_000,
        });
        return { error: `Built-in AI model not downloaded: ${model} needs to be downloaded in model settings.`, openSettings: true };
      case "corrupted":
      case "error": {
        const reason =
          status.type === "corrupted" ? "The model file is corrupted" : status.error || "The model file has an error";
        toast.error("Built-in AI model not available", { description: `${reason}. Please check model settings.`, duration: 7_000 });
        return { error: `Built-in AI model not available: ${reason}. Please check model settings.`, openSettings: true };
      }
      default:
        toast.error("Built-in AI model not ready", { description: "Please ensure the model is downloaded in settings", duration: 5_000 });
        return { error: "Built-in AI model not ready. Please ensure the model is downloaded in settings.", openSettings: true };
    }
  } catch (failure) {
    const text = errorText(failure);
    toast.error("Failed to validate built-in AI model", { description: text, duration: 5_000 });
    return { error: `Failed to validate built-in AI model: ${text}`, openSettings: false };
  }
}
