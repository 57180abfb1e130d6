// The host's save step of the summary model panel, on the settings page and in the
// Model Settings dialog alike: store the configuration (and the new key), tell every
// window, confirm. A failure is shown, never thrown; the answer says whether the step
// went through.
import { emit, errorText } from "@/bridge";
import { configService } from "@/services/configService";
import { toast } from "@/notices/notices";
import type { ModelSaveStep } from "./SummaryModelPanel";

export const saveModelSettings: ModelSaveStep = async (config, apiKey) => {
  try {
    await configService.saveModelConfig(config, apiKey);
    await emit("model-config-updated", config);
    toast.success("Model settings saved successfully");
    return true;
  } catch (error) {
    console.error("[SummaryModel] Failed to save model settings:", errorText(error));
    toast.error("Failed to save model settings");
    return false;
  }
};
