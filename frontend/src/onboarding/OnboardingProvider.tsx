// `OnboardingContext`: the onboarding state of the main window. On every page load it
// reads the stored progress, checks the installed models, makes sure the meeting
// database exists (importing an earlier version's file when there is one) and asks for
// the recommended summary model. It saves the progress a second after each change while
// onboarding runs, starts the background downloads and follows their progress.
import { type ReactNode, createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { BuiltinDownloadProgress, ParakeetDownloadProgress } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { DEFAULT_SUMMARY_MODEL, ONBOARDING_SAVE_DELAY_MS, RECOMMENDED_SPEECH_MODEL, SUMMARY_DOWNLOAD_DELAY_MS } from "@/config";
import { builtinModelService } from "@/services/builtinModels";
import { speechModelService } from "@/services/speechModels";
import { LAST_STEP, anyModelDownloading, clampStep, resumeStep, storedStatus } from "./storedStatus";

export type PermissionKind = "microphone" | "systemAudio" | "screenRecording";
export type PermissionStatus = "not_determined" | "authorized" | "denied";

export interface ProgressInfo {
  percent: number;
  downloadedMb: number;
  totalMb: number;
  speedMbps: number;
}

const NO_PROGRESS: ProgressInfo = { percent: 0, downloadedMb: 0, totalMb: 0, speedMbps: 0 };

export interface OnboardingState {
  currentStep: number;
  completed: boolean;
  parakeetDownloaded: boolean;
  parakeetProgress: number;
  parakeetProgressInfo: ProgressInfo;
  summaryModelDownloaded: boolean;
  summaryModelProgress: number;
  summaryModelProgressInfo: ProgressInfo;
  selectedSummaryModel: string;
  databaseExists: boolean;
  isBackgroundDownloading: boolean;
  permissions: Record<PermissionKind, PermissionStatus>;
  permissionsSkipped: boolean;
  // The stored status has been read (or failed to be): saving may begin.
  statusLoaded: boolean;
}

export interface OnboardingContextValue extends OnboardingState {
  goToStep: (step: number) => void;
  goNext: () => void;
  goPrevious: () => void;
  setParakeetDownloaded: (value: boolean) => void;
  setSummaryModelDownloaded: (value: boolean) => void;
  setSelectedSummaryModel: (model: string) => void;
  setDatabaseExists: (value: boolean) => void;
  setPermissionStatus: (kind: PermissionKind, status: PermissionStatus) => void;
  setPermissionsSkipped: (value: boolean) => void;
  completeOnboarding: () => Promise<void>;
  startBackgroundDownloads: (includeSummary: boolean) => Promise<void>;
  retryParakeetDownload: () => Promise<void>;
}

const INITIAL_STATE: OnboardingState = {
  currentStep: 1,
  completed: false,
  parakeetDownloaded: false,
  parakeetProgress: 0,
  parakeetProgressInfo: NO_PROGRESS,
  summaryModelDownloaded: false,
  summaryModelProgress: 0,
  summaryModelProgressInfo: NO_PROGRESS,
  selectedSummaryModel: DEFAULT_SUMMARY_MODEL,
  databaseExists: false,
  isBackgroundDownloading: false,
  permissions: { microphone: "not_determined", systemAudio: "not_determined", screenRecording: "not_determined" },
  permissionsSkipped: false,
  statusLoaded: false,
};

const OnboardingContext = createContext<OnboardingContextValue | null>(null);

const log = (what: string, error: unknown) => console.error(`[OnboardingContext] ${what}`, errorText(error));

// The progress of an event, with missing sizes and speed as 0.
function progressInfo(event: { progress?: number | null; downloaded_mb?: number | null; total_mb?: number | null; speed_mbps?: number | null }): ProgressInfo {
  return {
    percent: Number(event.progress) || 0,
    downloadedMb: Number(event.downloaded_mb) || 0,
    totalMb: Number(event.total_mb) || 0,
    speedMbps: Number(event.speed_mbps) || 0,
  };
}

// Whether a summary-model event concerns the model onboarding installs: the selected one
// or any Gemma model.
export function isOnboardingSummaryModel(model: string | undefined, selected: string): boolean {
  return !!model && (model === selected || model.startsWith("gemma"));
}

async function speechModelInstalled(): Promise<boolean> {
  try {
    await speechModelService.init();
    return (await speechModelService.hasAvailableModels()) === true;
  } catch (error) {
    log("Failed to verify Parakeet:", error);
    return false;
  }
}

async function summaryModelInstalled(): Promise<boolean> {
  try {
    const answer = await builtinModelService.getAvailableSummaryModel();
    return typeof answer === "string" && answer.length > 0;
  } catch (error) {
    log("Failed to verify Summary model:", error);
    return false;
  }
}

export function OnboardingProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<OnboardingState>(INITIAL_STATE);
  const latest = useRef(state);
  latest.current = state;
  const live = useRef(true);
  const completing = useRef(false);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const summaryTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const update = useCallback((change: Partial<OnboardingState> | ((s: OnboardingState) => Partial<OnboardingState>)) => {
    if (!live.current) return;
    setState((s) => ({ ...s, ...(typeof change === "function" ? change(s) : change) }));
  }, []);

  // Start-up: the four checks run side by side.
  useEffect(() => {
    live.current = true;
    const loadStatus = async () => {
      try {
        const status = await call("get_onboarding_status");
        if (status) {
          const [parakeet, summary] = await Promise.all([speechModelInstalled(), summaryModelInstalled()]);
          update({
            currentStep: resumeStep(Number(status.current_step)),
            completed: status.completed === true,
            parakeetDownloaded: parakeet,
            summaryModelDownloaded: summary,
          });
          try {
            if (anyModelDownloading(await speechModelService.getAvailableModels())) update({ isBackgroundDownloading: true });
          } catch (error) {
            log("Failed to check active downloads:", error);
          }
        }
      } catch (error) {
        log("Failed to load onboarding status:", error);
      } finally {
        update({ statusLoaded: true });
      }
    };
    const checkDatabase = async () => {
      try {
        update({ databaseExists: !(await call("check_first_launch")) });
      } catch (error) {
        log("Failed to check database status:", error);
        update({ databaseExists: false });
      }
    };
    const setUpDatabase = async () => {
      try {
        if (!(await call("check_first_launch"))) {
          update({ databaseExists: true });
          return;
        }
      } catch {
        // Counts as a first launch: a fresh database below.
      }
      try {
        const legacy = await call("check_default_legacy_database");
        if (legacy) {
          await call("import_and_initialize_database", { legacyDbPath: legacy });
          update({ databaseExists: true });
          return;
        }
      } catch {
        // No importable file: a fresh database.
      }
      try {
        await call("initialize_fresh_database");
        update({ databaseExists: true });
      } catch (error) {
        log("Database initialization failed:", error);
      }
    };
    const loadRecommendation = async () => {
      try {
        const recommended = await builtinModelService.getRecommendedModel();
        if (recommended?.recommended_model) update({ selectedSummaryModel: recommended.recommended_model });
      } catch (error) {
        log("Failed to get recommended model:", error);
      }
    };
    void loadStatus();
    void checkDatabase();
    void setUpDatabase();
    void loadRecommendation();
    return () => {
      live.current = false;
      if (saveTimer.current) clearTimeout(saveTimer.current);
      if (summaryTimer.current) clearTimeout(summaryTimer.current);
    };
  }, [update]);

  // Saving: a second after the last change of the step, an installed flag or completion.
  const { currentStep, parakeetDownloaded, summaryModelDownloaded, completed, statusLoaded } = state;
  useEffect(() => {
    if (!statusLoaded || completed || completing.current) return;
    if (saveTimer.current) clearTimeout(saveTimer.current);
    const values = { completed, currentStep, parakeetDownloaded, summaryModelDownloaded };
    saveTimer.current = setTimeout(() => {
      saveTimer.current = null;
      call("save_onboarding_status_cmd", { status: storedStatus(values) }).catch((error) =>
        log("Failed to save onboarding status:", error),
      );
    }, ONBOARDING_SAVE_DELAY_MS);
  }, [currentStep, parakeetDownloaded, summaryModelDownloaded, completed, statusLoaded]);

  useBridgeEvent<ParakeetDownloadProgress>("parakeet-model-download-progress", ({ payload }) => {
    if (payload?.modelName !== RECOMMENDED_SPEECH_MODEL) return;
    const info = progressInfo(payload);
    const done = payload.status === "completed" || info.percent >= 100;
    update((s) => ({
      parakeetProgress: info.percent,
      parakeetProgressInfo: info,
      parakeetDownloaded: s.parakeetDownloaded || done,
    }));
  });
  useBridgeEvent<{ modelName: string }>("parakeet-model-download-complete", ({ payload }) => {
    if (payload?.modelName !== RECOMMENDED_SPEECH_MODEL) return;
    update((s) => ({ parakeetDownloaded: true, parakeetProgress: 100, parakeetProgressInfo: { ...s.parakeetProgressInfo, percent: 100 } }));
  });
  useBridgeEvent<{ modelName: string; error: string }>("parakeet-model-download-error", ({ payload }) => {
    if (payload?.modelName === RECOMMENDED_SPEECH_MODEL) console.error("[OnboardingContext] Parakeet download error:", payload.error);
  });
  useBridgeEvent<BuiltinDownloadProgress>("builtin-ai-download-progress", ({ payload }) => {
    if (!isOnboardingSummaryModel(payload?.model, latest.current.selectedSummaryModel)) return;
    const info = progressInfo(payload);
    const done = payload.status === "completed" || info.percent >= 100;
    update((s) => ({
      summaryModelProgress: info.percent,
      summaryModelProgressInfo: info,
      summaryModelDownloaded: s.summaryModelDownloaded || done,
    }));
  });

  const completeOnboarding = useCallback(async () => {
    completing.current = true;
    if (saveTimer.current) clearTimeout(saveTimer.current);
    saveTimer.current = null;
    try {
      await call("complete_onboarding", { model: latest.current.selectedSummaryModel });
      update({ completed: true });
      completing.current = false;
    } catch (error) {
      completing.current = false;
      log("Failed to complete onboarding:", error);
      throw error;
    }
  }, [update]);

  const startBackgroundDownloads = useCallback(
    async (includeSummary: boolean) => {
      update({ isBackgroundDownloading: true });
      if (!latest.current.parakeetDownloaded) {
        speechModelService.downloadModel(RECOMMENDED_SPEECH_MODEL).catch((error) => log("Parakeet download failed:", error));
      }
      if (includeSummary && !latest.current.summaryModelDownloaded) {
        if (summaryTimer.current) clearTimeout(summaryTimer.current);
        summaryTimer.current = setTimeout(() => {
          summaryTimer.current = null;
          const model = latest.current.selectedSummaryModel || DEFAULT_SUMMARY_MODEL;
          builtinModelService.downloadModel(model).catch((error) => log("Gemma download failed:", error));
        }, SUMMARY_DOWNLOAD_DELAY_MS);
      }
    },
    [update],
  );

  const retryParakeetDownload = useCallback(async () => {
    await speechModelService.retryDownload(RECOMMENDED_SPEECH_MODEL);
  }, []);

  const value = useMemo<OnboardingContextValue>(
    () => ({
      ...state,
      goToStep: (step) => update({ currentStep: clampStep(step) }),
      goNext: () => update((s) => ({ currentStep: Math.min(LAST_STEP, s.currentStep + 1) })),
      goPrevious: () => update((s) => ({ currentStep: Math.max(1, s.currentStep - 1) })),
      setParakeetDownloaded: (parakeetDownloaded) => update({ parakeetDownloaded }),
      setSummaryModelDownloaded: (summaryModelDownloaded) => update({ summaryModelDownloaded }),
      setSelectedSummaryModel: (selectedSummaryModel) => update({ selectedSummaryModel }),
      setDatabaseExists: (databaseExists) => update({ databaseExists }),
      setPermissionStatus: (kind, status) => update((s) => ({ permissions: { ...s.permissions, [kind]: status } })),
      setPermissionsSkipped: (permissionsSkipped) => update({ permissionsSkipped }),
      completeOnboarding,
      startBackgroundDownloads,
      retryParakeetDownload,
    }),
    [state, update, completeOnboarding, startBackgroundDownloads, retryParakeetDownload],
  );
  return <OnboardingContext.Provider value={value}>{children}</OnboardingContext.Provider>;
}

export function useOnboarding(): OnboardingContextValue {
  const value = useContext(OnboardingContext);
  if (!value) throw new Error("useOnboarding must be used inside OnboardingProvider");
  return value;
}
