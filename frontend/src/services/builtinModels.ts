// Thin wrappers over the built-in summary models' commands.
import { call } from "@/bridge/catalogue";
import type { BuiltinModelInfo } from "@/bridge/records";

export const builtinModelService = {
  getRecommendedModel: () => call("builtin_ai_get_recommended_model"),
  getModelInfo: (modelName: string) => call("builtin_ai_get_model_info", { modelName }),
  downloadModel: (modelName: string) => call("builtin_ai_download_model", { modelName }),
  cancelDownload: (modelName: string) => call("builtin_ai_cancel_download", { modelName }),
  deleteModel: (modelName: string) => call("builtin_ai_delete_model", { modelName }),
  isModelReady: (modelName: string, refresh = false) => call("builtin_ai_is_model_ready", { modelName, refresh }),
  getAvailableSummaryModel: () => call("builtin_ai_get_available_summary_model"),
  // False when the file dialog was closed.
  importModelFile: (modelName: string) => call("builtin_ai_import_model_file", { modelName }),
};

// A built-in model is installed when its status says "available".
export function isBuiltinModelInstalled(info: Pick<BuiltinModelInfo, "status"> | null | undefined): boolean {
  return info?.status?.type === "available";
}
