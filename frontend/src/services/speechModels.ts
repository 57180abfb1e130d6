// The speech models: the wrappers over their commands, the catalogue that names them for
// display, and the size text.
import { call } from "@/bridge/catalogue";

// The back end announces finished downloads but not removals: views of this window that
// show whether a speech model is ready hear of a removal through this in-page event.
const SPEECH_MODEL_REMOVED = "velmora:speech-model-removed";

export function onSpeechModelRemoved(listener: () => void): () => void {
  window.addEventListener(SPEECH_MODEL_REMOVED, listener);
  return () => window.removeEventListener(SPEECH_MODEL_REMOVED, listener);
}

const announceRemoval = () => window.dispatchEvent(new Event(SPEECH_MODEL_REMOVED));

export const speechModelService = {
  init: () => call("parakeet_init"),
  getAvailableModels: () => call("parakeet_get_available_models"),
  getModelsQuick: () => call("parakeet_get_models_quick"),
  downloadModel: (modelName: string) => call("parakeet_download_model", { modelName }),
  cancelDownload: (modelName: string) => call("parakeet_cancel_download", { modelName }),
  // Announced also when the call fails: part of the model may be gone all the same.
  deleteCorruptedModel: (modelName: string) => call("parakeet_delete_corrupted_model", { modelName }).finally(announceRemoval),
  hasAvailableModels: () => call("parakeet_has_available_models"),
  validateModelReady: () => call("parakeet_validate_model_ready"),
  retryDownload: (modelName: string) => call("parakeet_retry_download", { modelName }),
  // Resolves null both when files were installed and when the dialog was closed: the
  // caller looks at the models again to tell.
  importModelFiles: (modelName: string) => call("parakeet_import_model_files", { modelName }),
};

// The files of a model as the model manifest lists them.
export const modelArtifactFiles = (modelName: string) => call("model_artifact_files", { modelName });

export interface SpeechModelEntry {
  friendlyName: string;
  version: string;
  icon: string;
  tagline: string;
  tier: "fastest" | "balanced";
  recommended: boolean;
}

export const SPEECH_MODEL_CATALOGUE: Readonly<Record<string, SpeechModelEntry>> = {
  "parakeet-tdt-0.6b-v3-int8": {
    friendlyName: "Lightning",
    version: "Parakeet v3",
    icon: "⚡",
    tagline: "Real time • Best for speed, great accuracy",
    tier: "fastest",
    recommended: true,
  },
  "parakeet-tdt-0.6b-v2-int8": {
    friendlyName: "Compact",
    version: "Parakeet v2",
    icon: "📦",
    tagline: "Real time • Smaller size",
    tier: "balanced",
    recommended: false,
  },
};

// "Lightning (Parakeet v3)", or the id itself for a model outside the catalogue.
export function speechModelDisplayName(modelId: string): string {
  const entry = Object.hasOwn(SPEECH_MODEL_CATALOGUE, modelId) ? SPEECH_MODEL_CATALOGUE[modelId] : undefined;
  return entry ? `${entry.friendlyName} (${entry.version})` : modelId;
}

// "670MB" below 1000 MB, "1.2GB" from there on.
export function formatModelSize(sizeMb: number): string {
  return sizeMb >= 1000 ? `${(sizeMb / 1000).toFixed(1)}GB` : `${sizeMb}MB`;
}
