// "Transcription model missing · Install": shown while no speech model can be made
// ready. Checked when the sidebar first shows, after every finished download and after
// a model was deleted in this window.
import { AlertTriangle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Link } from "wouter";
import { errorText } from "@/bridge";
import { useBridgeEvent } from "@/bridge/subscription";
import { TRANSCRIPTION_SETTINGS_PATH } from "@/config";
import { onSpeechModelRemoved, speechModelService } from "@/services/speechModels";

// True when a speech model is ready, false when either step fails.
export async function speechModelReady(): Promise<boolean> {
  try {
    await speechModelService.init();
    await speechModelService.validateModelReady();
    return true;
  } catch (error) {
    console.warn("Transcription model not ready:", errorText(error));
    return false;
  }
}

export function useSpeechModelMissing(): boolean {
  const [missing, setMissing] = useState(false);
  const live = useRef(true);
  // Only the newest check's answer counts: an older one may have seen a model since
  // deleted.
  const latest = useRef(0);
  const check = useCallback(() => {
    const ticket = ++latest.current;
    void speechModelReady().then((ready) => live.current && ticket === latest.current && setMissing(!ready));
  }, [live]);
  useEffect(() => {
    live.current = true;
    check();
    return () => {
      live.current = false;
    };
  }, [check, live]);
  useBridgeEvent("parakeet-model-download-complete", check);
  // A removed model may have been the last one ready.
  useEffect(() => onSpeechModelRemoved(check), [check]);
  return missing;
}

export function ModelBanner({ missing }: { missing: boolean }) {
  if (!missing) return null;
  return (
    <Link
      href={TRANSCRIPTION_SETTINGS_PATH}
      data-banner="model-missing"
      className="flex items-center gap-2 rounded-lg border border-amber-500/30 bg-amber-500/10 px-2.5 py-2 text-xs font-medium text-amber-800 transition-colors hover:bg-amber-500/15 dark:text-amber-300"
    >
      <AlertTriangle className="size-3.5 shrink-0" aria-hidden />
      <span>
        Transcription model missing · <span className="underline underline-offset-2">Install</span>
      </span>
    </Link>
  );
}
