// `ConfigContext`: the configuration the main window's pages share — summary and
// transcription models, provider keys, Ollama's models, devices, language, display
// preferences, theme, beta features, notification settings and storage folders. Loaded
// once per page load; each step runs on its own and a failing one changes nothing else.
import {
  type Dispatch,
  type ReactNode,
  type SetStateAction,
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { errorText } from "@/bridge";
import { type EventPayloads, call } from "@/bridge/catalogue";
import type { NotificationSettings, OllamaModel, TranscriptModelConfig } from "@/bridge/records";
import { useBridgeEvent } from "@/bridge/subscription";
import { DEFAULT_LANGUAGE, LOCAL_KEYS } from "@/config";
import { readLocal, writeLocal } from "@/lib/storage";
import type { ResolvedTheme, ThemeMode } from "@/theme/theme";
import { useTheme } from "@/theme/useTheme";
import { useLoadAgainWhenDatabaseReady } from "./databaseReady";
import {
  CUSTOM_OPENAI_PROVIDER,
  INITIAL_MODEL_CONFIG,
  INITIAL_PROVIDER_KEY_STATUS,
  INITIAL_TRANSCRIPT_MODEL_CONFIG,
  type ModelConfig,
  type ModelOptions,
  type ProviderKeyStatus,
  mergeStoredModelConfig,
  modelOptionsFor,
  transcriptConfigFrom,
} from "./modelConfig";
import {
  type BetaFeatures,
  readBetaFeatures,
  readIsAutoSummary,
  readShowConfidenceIndicator,
  rememberProviderModel,
  writeBetaFeatures,
} from "./storedPreferences";

export interface SelectedDevices {
  micDevice: string | null;
  systemDevice: string | null;
}

export interface StorageLocations {
  database: string;
  models: string;
  recordings: string;
}

export const EMPTY_STORAGE_LOCATIONS: StorageLocations = { database: "", models: "", recordings: "" };
export const OLLAMA_LIST_FALLBACK_ERROR = "Failed to load Ollama models";

export interface ConfigContextValue {
  modelConfig: ModelConfig;
  transcriptModelConfig: TranscriptModelConfig;
  providerKeyStatus: ProviderKeyStatus;
  models: OllamaModel[];
  modelOptions: ModelOptions;
  // The last Ollama list failure; empty when the last list succeeded.
  error: string;
  selectedDevices: SelectedDevices;
  selectedLanguage: string;
  showConfidenceIndicator: boolean;
  themeMode: ThemeMode;
  resolvedTheme: ResolvedTheme;
  isAutoSummary: boolean;
  betaFeatures: BetaFeatures;
  notificationSettings: NotificationSettings | null;
  storageLocations: StorageLocations;
  isLoadingPreferences: boolean;
  setModelConfig: Dispatch<SetStateAction<ModelConfig>>;
  setTranscriptModelConfig: Dispatch<SetStateAction<TranscriptModelConfig>>;
  updateProviderKeyStatus: (provider: string, hasKey: boolean) => void;
  setSelectedDevices: Dispatch<SetStateAction<SelectedDevices>>;
  setSelectedLanguage: (language: string) => void;
  toggleConfidenceIndicator: (show: boolean) => void;
  setThemeMode: (mode: ThemeMode) => void;
  toggleIsAutoSummary: (on: boolean) => void;
  toggleBetaFeature: (feature: string, on: boolean) => void;
  // Notification settings, then the three storage folders; at most one successful run
  // per page load (a run whose folders failed may be repeated).
  loadPreferences: () => Promise<void>;
  // Stores new notification settings (`set_notification_settings`) and, once stored,
  // shares them; rejects with the back end's text and changes nothing on failure.
  updateNotificationSettings: (settings: NotificationSettings) => Promise<void>;
}

const ConfigContext = createContext<ConfigContextValue | null>(null);

function logFailure(what: string) {
  return (error: unknown) => console.error(`[ConfigContext] Failed to ${what}:`, errorText(error));
}

export function ConfigProvider({ children }: { children: ReactNode }) {
  const [modelConfig, setModelConfig] = useState<ModelConfig>(INITIAL_MODEL_CONFIG);
  const [transcriptModelConfig, setTranscriptModelConfig] = useState(INITIAL_TRANSCRIPT_MODEL_CONFIG);
  const [providerKeyStatus, setProviderKeyStatus] = useState<ProviderKeyStatus>(INITIAL_PROVIDER_KEY_STATUS);
  const [models, setModels] = useState<OllamaModel[]>([]);
  const [error, setError] = useState("");
  const [selectedDevices, setSelectedDevices] = useState<SelectedDevices>({ micDevice: null, systemDevice: null });
  const [selectedLanguage, setLanguageState] = useState(() => readLocal(LOCAL_KEYS.primaryLanguage) ?? DEFAULT_LANGUAGE);
  const [showConfidenceIndicator, setShowConfidence] = useState(readShowConfidenceIndicator);
  const [isAutoSummary, setIsAutoSummary] = useState(readIsAutoSummary);
  const [betaFeatures, setBetaFeatures] = useState(readBetaFeatures);
  const [notificationSettings, setNotificationSettings] = useState<NotificationSettings | null>(null);
  const [storageLocations, setStorageLocations] = useState(EMPTY_STORAGE_LOCATIONS);
  const [isLoadingPreferences, setIsLoadingPreferences] = useState(false);
  const { themeMode, resolvedTheme, setThemeMode } = useTheme();

  const modelConfigNow = useRef(modelConfig);
  modelConfigNow.current = modelConfig;
  const languageNow = useRef(selectedLanguage);
  const started = useRef(false);
  const preferences = useRef<"idle" | "running" | "done">("idle");

  const updateProviderKeyStatus = useCallback((provider: string, hasKey: boolean) => {
    setProviderKeyStatus((prev) => ({ ...prev, [provider]: hasKey }));
  }, []);

  // The Ollama models, asked again whenever the configured endpoint changes.
  const ollamaEndpoint = modelConfig.ollamaEndpoint ?? null;
  useEffect(() => {
    let current = true;
    call("get_ollama_models", { endpoint: ollamaEndpoint }).then(
      (list) => {
        if (!current) return;
        setModels(list);
        setError("");
      },
      (failure) => {
        if (!current) return;
        setError(errorText(failure) || OLLAMA_LIST_FALLBACK_ERROR);
      },
    );
    return () => {
      current = false;
    };
  }, [ollamaEndpoint]);

  // The values kept in the database. Asked at start and, when the first launch asked
  // before the database existed, once more when it has been made.
  const loadStoredRef = useRef<() => void>(() => {});
  const databaseNotReady = useLoadAgainWhenDatabaseReady(() => loadStoredRef.current());
  const loadStored = useCallback(() => {
    const failed = (what: string) => (error: unknown) => {
      if (!databaseNotReady(error)) logFailure(what)(error);
    };

    call("api_get_transcript_config").then((answer) => {
      if (answer) setTranscriptModelConfig(transcriptConfigFrom(answer));
    }, failed("load transcript config"));

    (async () => {
      const stored = await call("api_get_model_config");
      if (!stored?.provider) return;
      let custom = null;
      if (stored.provider === CUSTOM_OPENAI_PROVIDER) {
        custom = await call("api_get_custom_openai_config").catch((failure) => {
          logFailure("load custom OpenAI config")(failure);
          return null;
        });
      }
      const merged = mergeStoredModelConfig(modelConfigNow.current, stored, custom);
      setModelConfig((prev) => mergeStoredModelConfig(prev, stored, custom));
      rememberProviderModel(merged.provider, merged.model);
    })().catch(failed("load model config"));

    call("api_get_provider_key_statuses").then(
      (statuses) => setProviderKeyStatus((prev) => ({ ...prev, ...statuses })),
      failed("load provider key statuses"),
    );
  }, [databaseNotReady]);
  loadStoredRef.current = loadStored;

  useEffect(() => {
    if (started.current) return;
    started.current = true;

    loadStored();
    call("set_language_preference", { language: languageNow.current }).catch(logFailure("send language preference"));

    call("get_recording_preferences").then(
      (prefs) => {
        if (prefs?.preferred_mic_device || prefs?.preferred_system_device) {
          setSelectedDevices({
            micDevice: prefs.preferred_mic_device ?? null,
            systemDevice: prefs.preferred_system_device ?? null,
          });
        }
      },
      () => {},
    );
  }, [loadStored]);

  useBridgeEvent<EventPayloads["model-config-updated"]>("model-config-updated", ({ payload }) => {
    if (!payload || typeof payload !== "object") return;
    setModelConfig((prev) => ({ ...prev, ...payload }));
    if (payload.provider !== CUSTOM_OPENAI_PROVIDER) updateProviderKeyStatus(payload.provider, Boolean(payload.hasApiKey));
  });

  const setSelectedLanguage = useCallback((language: string) => {
    languageNow.current = language;
    setLanguageState(language);
    writeLocal(LOCAL_KEYS.primaryLanguage, language);
    call("set_language_preference", { language }).catch(logFailure("send language preference"));
  }, []);

  const toggleConfidenceIndicator = useCallback((show: boolean) => {
    setShowConfidence(show);
    writeLocal(LOCAL_KEYS.showConfidenceIndicator, String(show));
  }, []);

  const toggleIsAutoSummary = useCallback((on: boolean) => {
    setIsAutoSummary(on);
    writeLocal(LOCAL_KEYS.isAutoSummary, String(on));
  }, []);

  const betaNow = useRef(betaFeatures);
  betaNow.current = betaFeatures;
  const toggleBetaFeature = useCallback((feature: string, on: boolean) => {
    const next = { ...betaNow.current, [feature]: on };
    betaNow.current = next;
    setBetaFeatures(next);
    writeBetaFeatures(next);
  }, []);

  const loadPreferences = useCallback(async () => {
    if (preferences.current !== "idle") return;
    preferences.current = "running";
    setIsLoadingPreferences(true);
    try {
      try {
        setNotificationSettings(await call("get_notification_settings"));
      } catch (failure) {
        logFailure("load notification settings")(failure);
      }
      try {
        const [database, modelsFolder, recordings] = await Promise.all([
          call("get_database_directory"),
          call("parakeet_get_models_directory"),
          call("get_default_recordings_folder_path"),
        ]);
        setStorageLocations({ database, models: modelsFolder, recordings });
        preferences.current = "done";
      } catch (failure) {
        logFailure("load storage locations")(failure);
        preferences.current = "idle";
      }
    } finally {
      setIsLoadingPreferences(false);
    }
  }, []);

  const updateNotificationSettings = useCallback(async (settings: NotificationSettings) => {
    await call("set_notification_settings", { settings });
    setNotificationSettings(settings);
  }, []);

  const modelOptions = useMemo(() => modelOptionsFor(models.map((m) => m.name)), [models]);

  const value: ConfigContextValue = {
    modelConfig,
    transcriptModelConfig,
    providerKeyStatus,
    models,
    modelOptions,
    error,
    selectedDevices,
    selectedLanguage,
    showConfidenceIndicator,
    themeMode,
    resolvedTheme,
    isAutoSummary,
    betaFeatures,
    notificationSettings,
    storageLocations,
    isLoadingPreferences,
    setModelConfig,
    setTranscriptModelConfig,
    updateProviderKeyStatus,
    setSelectedDevices,
    setSelectedLanguage,
    toggleConfidenceIndicator,
    setThemeMode,
    toggleIsAutoSummary,
    toggleBetaFeature,
    loadPreferences,
    updateNotificationSettings,
  };
  return <ConfigContext.Provider value={value}>{children}</ConfigContext.Provider>;
}

export function useConfig(): ConfigContextValue {
  const value = useContext(ConfigContext);
  if (!value) throw new Error("useConfig must be used inside ConfigProvider");
  return value;
}
