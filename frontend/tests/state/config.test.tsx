import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { type ConfigContextValue, ConfigProvider, OLLAMA_LIST_FALLBACK_ERROR, useConfig } from "@/state/ConfigContext";
import { INITIAL_MODEL_CONFIG, INITIAL_TRANSCRIPT_MODEL_CONFIG } from "@/state/modelConfig";
import { type Answerer, deferred, useFakeTransport } from "../support/fakeTransport";

const KEYS = { claude: false, groq: true, openai: false, openrouter: false };

// Every load call answered, each replaceable by a test.
function backend(overrides: Record<string, Answerer> = {}) {
  return useFakeTransport({
    get_ollama_models: () => [{ name: "llama3.2:latest", id: "a", size: "2 GB", modified: "" }],
    api_get_transcript_config: () => null,
    set_language_preference: () => null,
    api_get_model_config: () => null,
    api_get_provider_key_statuses: () => KEYS,
    get_recording_preferences: () => ({ preferred_mic_device: null, preferred_system_device: null }),
    ...overrides,
  });
}

function mount() {
  const seen: { current: ConfigContextValue } = { current: null as never };
  function Probe() {
    seen.current = useConfig();
    return null;
  }
  render(
    <ConfigProvider>
      <Probe />
    </ConfigProvider>,
  );
  return seen;
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 10));
  });
}

describe("summary model configuration", () => {
  const stored = { provider: "custom-openai", model: "stored-model", whisperModel: "large-v3", hasApiKey: true, ollamaEndpoint: null };
  const custom = { endpoint: "http://127.0.0.1:8080/v1", hasApiKey: true, model: "custom-model", maxTokens: 512, temperature: 0.5, topP: 0.9 };
  const cases = [
    {
      name: "custom endpoint answered: its model and fields",
      model: stored,
      custom: () => custom,
      expected: { provider: "custom-openai", model: "custom-model", customOpenAIEndpoint: custom.endpoint, customOpenAIModel: "custom-model", customOpenAIHasApiKey: true, maxTokens: 512, temperature: 0.5, topP: 0.9 },
      customFields: true,
    },
    {
      name: "custom endpoint without a model: the stored model",
      model: stored,
      custom: () => ({ ...custom, model: "" }),
      expected: { model: "stored-model", customOpenAIModel: "" },
      customFields: true,
    },
    {
      name: "neither names a model: the current one",
      model: { ...stored, model: "" },
      custom: () => ({ ...custom, model: "" }),
      expected: { model: INITIAL_MODEL_CONFIG.model },
      customFields: true,
    },
    {
      name: "custom endpoint null: the stored four",
      model: { ...stored, ollamaEndpoint: "http://localhost:11434" },
      custom: () => null,
      expected: { provider: "custom-openai", model: "stored-model", ollamaEndpoint: "http://localhost:11434" },
      customFields: false,
    },
    {
      name: "custom endpoint failing: the stored four",
      model: stored,
      custom: () => {
        throw "no database";
      },
      expected: { model: "stored-model" },
      customFields: false,
    },
    {
      name: "another provider: the stored four, the custom endpoint not asked",
      model: { provider: "claude", model: "claude-3-5-sonnet-latest", whisperModel: "large-v3", hasApiKey: false, ollamaEndpoint: null },
      custom: () => custom,
      expected: { provider: "claude", model: "claude-3-5-sonnet-latest" },
      customFields: false,
    },
  ];
  it.each(cases)("$name", async ({ model, custom: answer, expected, customFields }) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = backend({ api_get_model_config: () => model, api_get_custom_openai_config: answer });
    const config = mount();
    await settle();
    expect(config.current.modelConfig).toMatchObject(expected);
    // The custom endpoint's fields come only with its answer.
    expect("customOpenAIEndpoint" in config.current.modelConfig).toBe(customFields);
    expect(fake.commandNames().includes("api_get_custom_openai_config")).toBe(model.provider === "custom-openai");
    const map = JSON.parse(window.localStorage.getItem("providerModelMap") ?? "{}");
    expect(map).toEqual({ [config.current.modelConfig.provider]: config.current.modelConfig.model });
  });

  it("keeps the initial value when nothing is stored, and records no model", async () => {
    window.localStorage.setItem("providerModelMap", JSON.stringify({ openai: "gpt-4" }));
    backend();
    const config = mount();
    await settle();
    expect(config.current.modelConfig).toEqual(INITIAL_MODEL_CONFIG);
    expect(JSON.parse(window.localStorage.getItem("providerModelMap") ?? "")).toEqual({ openai: "gpt-4" });
  });

  it("merges a model-config-updated broadcast and sets the provider's key status, except for the custom endpoint", async () => {
    const fake = backend();
    const config = mount();
    await settle();
    expect(config.current.providerKeyStatus).toEqual(KEYS);
    act(() => fake.send("model-config-updated", { provider: "openai", model: "gpt-4", whisperModel: "large-v3", ollamaEndpoint: null, hasApiKey: true }));
    expect(config.current.modelConfig).toMatchObject({ provider: "openai", model: "gpt-4" });
    expect(config.current.providerKeyStatus.openai).toBe(true);
    act(() => fake.send("model-config-updated", { provider: "custom-openai", model: "x", whisperModel: "large-v3", ollamaEndpoint: null, hasApiKey: true }));
    expect(config.current.modelConfig.provider).toBe("custom-openai");
    expect(config.current.providerKeyStatus).toEqual({ ...KEYS, openai: true });
  });

  it("asks for the Ollama models again only when the endpoint changes", async () => {
    const fake = backend({ api_get_model_config: () => ({ provider: "ollama", model: "llama3.2:latest", whisperModel: "large-v3", ollamaEndpoint: "http://127.0.0.1:9999" }) });
    const config = mount();
    await settle();
    const asked = () => fake.calls.filter((c) => c.cmd === "get_ollama_models").map((c) => c.args.endpoint);
    expect(asked()).toEqual([null, "http://127.0.0.1:9999"]);
    expect(config.current.modelOptions.ollama).toEqual(["llama3.2:latest"]);
    act(() => fake.send("model-config-updated", { provider: "ollama", model: "qwen", whisperModel: "large-v3", ollamaEndpoint: "http://127.0.0.1:9999" }));
    await settle();
    expect(asked()).toHaveLength(2);
    act(() => config.current.setModelConfig((prev) => ({ ...prev, ollamaEndpoint: null })));
    await settle();
    expect(asked()).toEqual([null, "http://127.0.0.1:9999", null]);
  });

  it.each([
    ["its text", "Failed after 3 retries: connection refused", "Failed after 3 retries: connection refused"],
    ["an empty text", "", OLLAMA_LIST_FALLBACK_ERROR],
  ])("shows a failing Ollama list with %s, and clears it when a list arrives", async (_name, failure, text) => {
    let fail = true;
    backend({
      get_ollama_models: () => {
        if (fail) throw failure;
        return [];
      },
    });
    const config = mount();
    await settle();
    expect(config.current.error).toBe(text);
    fail = false;
    act(() => config.current.setModelConfig((prev) => ({ ...prev, ollamaEndpoint: "http://127.0.0.1:1" })));
    await settle();
    expect(config.current.error).toBe("");
  });
});

describe("the other settings", () => {
  it.each([
    ["null", null, INITIAL_TRANSCRIPT_MODEL_CONFIG],
    ["whole", { provider: "parakeet", model: "parakeet-tdt-0.6b-v2-int8", hasApiKey: false }, { provider: "parakeet", model: "parakeet-tdt-0.6b-v2-int8", hasApiKey: false }],
    ["without a model", { provider: "other" }, { provider: "other", model: INITIAL_TRANSCRIPT_MODEL_CONFIG.model, hasApiKey: false }],
  ])("takes a %s transcript configuration over the initial value", async (_name, answer, expected) => {
    backend({ api_get_transcript_config: () => answer });
    const config = mount();
    await settle();
    expect(config.current.transcriptModelConfig).toEqual(expected);
  });

  it.each([
    ["both", { preferred_mic_device: "Mic (input)", preferred_system_device: "Speakers (output)" }, { micDevice: "Mic (input)", systemDevice: "Speakers (output)" }],
    ["only the microphone", { preferred_mic_device: "Mic (input)", preferred_system_device: null }, { micDevice: "Mic (input)", systemDevice: null }],
    ["none", { preferred_mic_device: null, preferred_system_device: null }, { micDevice: null, systemDevice: null }],
  ])("selects the preferred devices when %s are stored", async (_name, prefs, expected) => {
    backend({ get_recording_preferences: () => prefs });
    const config = mount();
    await settle();
    expect(config.current.selectedDevices).toEqual(expected);
  });

  it("on the first launch, loads the stored values without an error line once the database is made", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    let made = false;
    const fromDatabase = (answer: unknown, cmd: string) => () => {
      if (!made) throw `state not managed for field \`state\` on command \`${cmd}\`. You must call \`.manage()\` before using this command`;
      return answer;
    };
    const fake = backend({
      api_get_transcript_config: fromDatabase({ provider: "parakeet", model: "parakeet-tdt-0.6b-v2-int8", hasApiKey: false }, "api_get_transcript_config"),
      api_get_model_config: fromDatabase({ provider: "ollama", model: "qwen2.5:0.5b", whisperModel: "large-v3", ollamaEndpoint: null }, "api_get_model_config"),
      api_get_provider_key_statuses: fromDatabase(KEYS, "api_get_provider_key_statuses"),
    });
    const config = mount();
    await settle();
    expect(log).not.toHaveBeenCalled();
    expect(config.current.modelConfig.model).toBe(INITIAL_MODEL_CONFIG.model);
    made = true;
    act(() => fake.send("database-initialized", null));
    await settle();
    expect(config.current.transcriptModelConfig.model).toBe("parakeet-tdt-0.6b-v2-int8");
    expect(config.current.modelConfig.model).toBe("qwen2.5:0.5b");
    expect(config.current.providerKeyStatus).toEqual(KEYS);
    // Asked once more, all together.
    expect(fake.commandNames().filter((c) => c === "api_get_model_config")).toHaveLength(2);
    expect(log).not.toHaveBeenCalled();
    log.mockRestore();
  });

  it("sends the stored language once, and a new choice is stored and sent", async () => {
    window.localStorage.setItem("primaryLanguage", "de");
    const fake = backend();
    const config = mount();
    await settle();
    act(() => config.current.setSelectedLanguage("fr"));
    expect(fake.calls.filter((c) => c.cmd === "set_language_preference").map((c) => c.args)).toEqual([{ language: "de" }, { language: "fr" }]);
    expect(window.localStorage.getItem("primaryLanguage")).toBe("fr");
  });

  it("sends \"auto\" when no language is stored", async () => {
    const fake = backend();
    mount();
    await settle();
    expect(fake.calls.find((c) => c.cmd === "set_language_preference")?.args).toEqual({ language: "auto" });
  });

  it("loads preferences at most once, and again after a folder failure", async () => {
    let recordings = deferred<string>();
    const fake = backend({
      get_notification_settings: () => ({ consent_given: true }),
      get_database_directory: () => "/data",
      parakeet_get_models_directory: () => "/data/models",
      get_default_recordings_folder_path: () => recordings.promise,
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const config = mount();
    await settle();
    let first!: Promise<void>;
    act(() => {
      first = config.current.loadPreferences();
    });
    await settle();
    expect(config.current.isLoadingPreferences).toBe(true);
    // A call while one runs does nothing.
    await act(() => config.current.loadPreferences());
    expect(fake.commandNames().filter((c) => c === "get_notification_settings")).toHaveLength(1);
    recordings.reject("no music folder");
    await act(() => first);
    expect(config.current.isLoadingPreferences).toBe(false);
    expect(config.current.notificationSettings).toEqual({ consent_given: true });
    expect(config.current.storageLocations).toEqual({ database: "", models: "", recordings: "" });
    recordings = deferred<string>();
    recordings.resolve("/music/Velmora Recordings");
    await act(() => config.current.loadPreferences());
    expect(config.current.storageLocations).toEqual({ database: "/data", models: "/data/models", recordings: "/music/Velmora Recordings" });
    // After a success, no more runs.
    await act(() => config.current.loadPreferences());
    expect(fake.commandNames().filter((c) => c === "get_notification_settings")).toHaveLength(2);
  });

  it("leaves the notification settings null when they fail", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    backend({ get_database_directory: () => "/d", parakeet_get_models_directory: () => "/m", get_default_recordings_folder_path: () => "/r" });
    const config = mount();
    await settle();
    await act(() => config.current.loadPreferences());
    expect(config.current.notificationSettings).toBeNull();
    expect(config.current.storageLocations.database).toBe("/d");
  });
});

describe("stored display preferences", () => {
  it.each([
    // stored showConfidenceIndicator, isAutoSummary, betaFeatures; expected values
    [null, null, null, true, false, true],
    ["false", "true", '{"importAndRetranscribe":false,"other":true,"bad":"yes"}', false, true, false],
    ["no", "TRUE", "[1,2]", true, false, true],
  ])("reads %s / %s / %s", async (confidence, autoSummary, beta, showConfidence, isAutoSummary, importFeature) => {
    if (confidence !== null) window.localStorage.setItem("showConfidenceIndicator", confidence);
    if (autoSummary !== null) window.localStorage.setItem("isAutoSummary", autoSummary);
    if (beta !== null) window.localStorage.setItem("betaFeatures", beta);
    backend();
    const config = mount();
    expect(config.current.showConfidenceIndicator).toBe(showConfidence);
    expect(config.current.isAutoSummary).toBe(isAutoSummary);
    expect(config.current.betaFeatures.importAndRetranscribe).toBe(importFeature);
    expect(config.current.betaFeatures.bad).toBeUndefined();
    await settle();
  });

  it("stores each change", async () => {
    backend();
    const config = mount();
    act(() => {
      config.current.toggleConfidenceIndicator(false);
      config.current.toggleIsAutoSummary(true);
      config.current.toggleBetaFeature("importAndRetranscribe", false);
      config.current.setThemeMode("dark");
    });
    expect(config.current.showConfidenceIndicator).toBe(false);
    expect(config.current.themeMode).toBe("dark");
    expect(config.current.resolvedTheme).toBe("dark");
    expect({ ...window.localStorage }).toMatchObject({
      showConfidenceIndicator: "false",
      isAutoSummary: "true",
      betaFeatures: '{"importAndRetranscribe":false}',
      themeMode: "dark",
    });
    await settle();
  });

  it("logs beta features that cannot be read, and works on a store that throws", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    window.localStorage.setItem("betaFeatures", "{not json");
    backend();
    const config = mount();
    expect(config.current.betaFeatures).toEqual({ importAndRetranscribe: true });
    expect(log).toHaveBeenCalledWith("[BetaFeatures] Failed to load from localStorage:", expect.anything());
    await settle();

    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("The operation is insecure.", "SecurityError");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("Quota exceeded", "QuotaExceededError");
    });
    const again = mount();
    expect(again.current.showConfidenceIndicator).toBe(true);
    expect(again.current.isAutoSummary).toBe(false);
    expect(again.current.selectedLanguage).toBe("auto");
    act(() => again.current.toggleBetaFeature("importAndRetranscribe", false));
    expect(again.current.betaFeatures.importAndRetranscribe).toBe(false);
    expect(log).toHaveBeenCalledWith("[BetaFeatures] Failed to save to localStorage:", expect.anything());
    await settle();
  });
});
