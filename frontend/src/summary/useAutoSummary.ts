// The automatic summary after a recording: tested once per meeting (page address from a
// recording asking for it, the setting on, segments and no summary); when a summary
// model is configured, or Ollama has "gemma3:1b" (then stored as the model), the
// post-call dialog is due and opens once the content shows, at most once per visit.
import { useEffect, useRef, useState } from "react";
import { emit, errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { ModelConfig } from "@/state/modelConfig";

export const AUTO_SUMMARY_OLLAMA_MODEL = "gemma3:1b";

export interface AutoSummaryInputs {
  meetingId: string | null;
  fromRecording: boolean; // source "recording" and promptSummary "1"
  enabled: boolean; // the isAutoSummary setting
  loaded: boolean; // meeting and first segments known
  hasSegments: boolean;
  hasSummary: boolean;
  contentShown: boolean;
  setModelConfig: (config: ModelConfig) => void;
}

export function useAutoSummary(p: AutoSummaryInputs) {
  const [due, setDue] = useState(false);
  const [open, setOpen] = useState(false);
  const tested = useRef<string | null>(null);
  const shown = useRef<string | null>(null);
  const setConfig = useRef(p.setModelConfig);
  setConfig.current = p.setModelConfig;

  useEffect(() => {
    setDue(false);
    setOpen(false);
  }, [p.meetingId]);

  useEffect(() => {
    const id = p.meetingId;
    if (!id || !p.loaded || tested.current === id) return;
    if (!p.hasSegments || p.hasSummary) return;
    tested.current = id;
    if (!p.fromRecording || !p.enabled) return;
    let current = true;
    void (async () => {
      try {
        const config = await call("api_get_model_config");
        if (config && typeof config.model === "string" && config.model !== "") {
          if (current) setDue(true);
          return;
        }
        const models = await call("get_ollama_models", { endpoint: null });
        if (!Array.isArray(models) || !models.some((m) => m?.name === AUTO_SUMMARY_OLLAMA_MODEL)) return;
        // The model the run will use is stored (not an empty name), and every window told.
        const stored: ModelConfig = { provider: "ollama", model: AUTO_SUMMARY_OLLAMA_MODEL, whisperModel: "large-v3", ollamaEndpoint: null };
        await call("api_save_model_config", { ...stored });
        setConfig.current(stored);
        await emit("model-config-updated", stored);
        if (current) setDue(true);
      } catch (failure) {
        console.error("[AutoSummary] check failed:", errorText(failure));
      }
    })();
    return () => {
      current = false;
    };
  }, [p.meetingId, p.loaded, p.hasSegments, p.hasSummary, p.fromRecording, p.enabled]);

  useEffect(() => {
    if (!due || !p.contentShown || !p.meetingId || shown.current === p.meetingId) return;
    if (!p.hasSegments || p.hasSummary) return;
    shown.current = p.meetingId;
    setOpen(true);
  }, [due, p.contentShown, p.meetingId, p.hasSegments, p.hasSummary]);

  return { open, close: () => setOpen(false) };
}
