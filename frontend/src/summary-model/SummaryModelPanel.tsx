// The summary model panel: provider, model, key, the Ollama server, the custom server
// and the built-in models. Edits go to a working copy that follows the shared
// configuration until the user edits it; "Save" stores it through the host's save step.
// Clearing a key, testing the custom server and the model downloads act at once.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { ModelConfig } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { toast } from "@/notices/notices";
import { useConfig } from "@/state/ConfigContext";
import { ApiKeyField } from "./ApiKeyField";
import { BuiltinModelList } from "./BuiltinModelList";
import { customFormFrom, CustomServerFields, type CustomForm, EMPTY_CUSTOM_FORM, decimalOrNull, wholeOrNull } from "./CustomServerFields";
import { ModelBox } from "./ModelBox";
import { OllamaSection } from "./OllamaSection";
import { useOllamaPulls } from "./ollamaPulls";
import {
  PROVIDERS,
  canSave,
  isHostedProvider,
  modelForProvider,
  optionsOrFallback,
  readProviderModelMap,
  rememberModel,
} from "./providers";
import { useOllamaList } from "./useOllamaList";

export interface SavedModelConfig extends ModelConfig {
  hasApiKey: boolean;
}

// The host's save step: stores the configuration (and the new key, or null to keep the
// stored one) and answers whether it did. Reports its own failures; after one the panel
// keeps its working copy, its key fields and the key status as they were.
export type ModelSaveStep = (config: SavedModelConfig, apiKey: string | null) => Promise<boolean>;

const LISTED_PROVIDERS = { openai: "get_openai_models", claude: "get_anthropic_models", groq: "get_groq_models" } as const;
type ListedProvider = keyof typeof LISTED_PROVIDERS;

export function SummaryModelPanel({ onSave }: { onSave: ModelSaveStep }) {
  const { modelConfig, setModelConfig, providerKeyStatus, updateProviderKeyStatus } = useConfig();
  const [working, setWorking] = useState<ModelConfig>(modelConfig);
  const [edited, setEdited] = useState(false);
  const [keyField, setKeyField] = useState("");
  const [lists, setLists] = useState<Record<string, string[] | undefined>>({});
  const [listLoading, setListLoading] = useState<Record<string, boolean>>({});
  const [builtinNames, setBuiltinNames] = useState<string[]>([]);
  const [custom, setCustom] = useState<CustomForm>(EMPTY_CUSTOM_FORM);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const provider = working.provider;
  const pulls = useOllamaPulls();
  const ollama = useOllamaList(provider === "ollama", working.ollamaEndpoint, pulls);

  // Unedited, the working copy follows the shared configuration.
  useEffect(() => {
    if (!edited) setWorking(modelConfig);
  }, [modelConfig, edited]);

  // For the custom server, the form follows the working copy's custom fields.
  const workingNow = useRef(working);
  workingNow.current = working;
  useEffect(() => {
    if (working.provider === "custom-openai") setCustom(customFormFrom(workingNow.current));
  }, [
    working.provider,
    working.customOpenAIEndpoint,
    working.customOpenAIModel,
    working.maxTokens,
    working.temperature,
    working.topP,
  ]);

  const fetchList = useCallback(async (which: ListedProvider | "openrouter") => {
    setListLoading((prev) => ({ ...prev, [which]: true }));
    try {
      const command = which === "openrouter" ? "get_openrouter_models" : LISTED_PROVIDERS[which];
      const answer = await call(command);
      setLists((prev) => ({ ...prev, [which]: answer.map((m) => m.id) }));
    } catch (error) {
      console.error(`[SummaryModel] Failed to fetch ${which} models:`, errorText(error));
      setLists((prev) => ({ ...prev, [which]: [] }));
    } finally {
      setListLoading((prev) => ({ ...prev, [which]: false }));
    }
  }, []);

  // OpenAI, Claude and Groq lists: when the provider becomes one of them and when its
  // key status changes.
  const keyStatus = providerKeyStatus[provider];
  useEffect(() => {
    if (provider in LISTED_PROVIDERS) void fetchList(provider as ListedProvider);
  }, [provider, keyStatus, fetchList]);

  const optionsOf = useCallback(
    (which: string): string[] => {
      switch (which) {
        case "ollama":
          return ollama.models.map((m) => m.name);
        case "openrouter":
          return lists.openrouter ?? [];
        case "builtin-ai":
          return builtinNames;
        case "custom-openai":
          return custom.model.trim() ? [custom.model.trim()] : [];
        default:
          return optionsOrFallback(which, lists[which]);
      }
    },
    [ollama.models, lists, builtinNames, custom.model],
  );
  const options = useMemo(() => optionsOf(provider), [optionsOf, provider]);

  // New options without the working model: the remembered one when offered.
  const optionsKey = options.join("\n");
  const workingModel = useRef(working.model);
  workingModel.current = working.model;
  useEffect(() => {
    if (options.length === 0 || options.includes(workingModel.current)) return;
    const remembered = readProviderModelMap()[provider];
    if (remembered && options.includes(remembered)) setWorking((prev) => ({ ...prev, model: remembered }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [optionsKey, provider]);

  const edit = (change: Partial<ModelConfig>) => {
    setEdited(true);
    setWorking((prev) => ({ ...prev, ...change }));
  };

  const changeProvider = async (next: string) => {
    if (working.model) rememberModel(provider, working.model);
    const model = modelForProvider(readProviderModelMap()[next], optionsOf(next));
    edit({ provider: next, model });
    setKeyField("");
    if (next === "openrouter" && lists.openrouter === undefined) void fetchList("openrouter");
    if (next === "custom-openai") {
      try {
        const stored = await call("api_get_custom_openai_config");
        if (stored) {
          edit({
            customOpenAIEndpoint: stored.endpoint,
            customOpenAIModel: stored.model,
            customOpenAIHasApiKey: stored.hasApiKey,
            maxTokens: stored.maxTokens,
            temperature: stored.temperature,
            topP: stored.topP,
          });
        }
      } catch (error) {
        console.error("[SummaryModel] Failed to load the custom server settings:", errorText(error));
      }
    }
  };

  const hosted = isHostedProvider(provider);
  const hasStoredKey = Boolean(providerKeyStatus[provider]);
  const allowed = canSave({
    provider,
    hasStoredKey,
    keyField,
    ollamaEndpoint: ollama.endpoint,
    lastFetchedEndpoint: ollama.lastFetched,
    storedOllamaEndpoint: modelConfig.provider === "ollama" ? (modelConfig.ollamaEndpoint ?? "") : null,
    customEndpoint: custom.endpoint,
    customModel: custom.model,
  });

  const save = async () => {
    setSaving(true);
    try {
      const newKey = keyField.trim() || null;
      const newCustomKey = custom.apiKey.trim() || null;
      const isCustom = provider === "custom-openai";
      if (isCustom) {
        try {
          await call("api_save_custom_openai_config", {
            endpoint: custom.endpoint.trim(),
            apiKey: newCustomKey,
            model: custom.model.trim(),
            maxTokens: wholeOrNull(custom.maxTokens),
            temperature: decimalOrNull(custom.temperature),
            topP: decimalOrNull(custom.topP),
          });
        } catch (error) {
          console.error("[SummaryModel] Failed to save the custom server:", errorText(error));
          toast.error("Failed to save custom OpenAI configuration");
          return;
        }
      }
      const config: SavedModelConfig = {
        ...working,
        model: isCustom ? custom.model.trim() : working.model,
        hasApiKey: hosted && (hasStoredKey || newKey !== null),
        ollamaEndpoint: provider === "ollama" ? ollama.endpoint.trim() || null : working.ollamaEndpoint,
        customOpenAIEndpoint: isCustom ? custom.endpoint.trim() : modelConfig.customOpenAIEndpoint,
        customOpenAIModel: isCustom ? custom.model.trim() : modelConfig.customOpenAIModel,
        customOpenAIHasApiKey: isCustom ? Boolean(working.customOpenAIHasApiKey) || newCustomKey !== null : modelConfig.customOpenAIHasApiKey,
        maxTokens: isCustom ? wholeOrNull(custom.maxTokens) : modelConfig.maxTokens,
        temperature: isCustom ? decimalOrNull(custom.temperature) : modelConfig.temperature,
        topP: isCustom ? decimalOrNull(custom.topP) : modelConfig.topP,
      };
      if (config.model) rememberModel(config.provider, config.model);
      if (!(await onSave(config, newKey))) return;
      const { hasApiKey, ...shared } = config;
      setModelConfig((prev) => ({ ...prev, ...shared }));
      setWorking(shared);
      setEdited(false);
      if (!isCustom) updateProviderKeyStatus(provider, hasApiKey);
      setKeyField("");
      setCustom((prev) => ({ ...prev, apiKey: "" }));
    } finally {
      setSaving(false);
    }
  };

  const clearKey = async () => {
    const isCustom = provider === "custom-openai";
    try {
      await call("api_delete_api_key", { provider });
    } catch (error) {
      console.error("[SummaryModel] Failed to clear the key:", errorText(error));
      toast.error("Failed to clear the stored API key");
      return;
    }
    if (isCustom) {
      setWorking((prev) => ({ ...prev, customOpenAIHasApiKey: false }));
      setModelConfig((prev) => ({ ...prev, customOpenAIHasApiKey: false }));
      setCustom((prev) => ({ ...prev, apiKey: "" }));
    } else {
      updateProviderKeyStatus(provider, false);
      setKeyField("");
    }
    toast.success("Stored API key cleared");
  };

  const testConnection = async () => {
    if (!custom.endpoint.trim() || !custom.model.trim()) {
      toast.error("Please enter endpoint URL and model name first");
      return;
    }
    setTesting(true);
    try {
      const answer = await call("api_test_custom_openai_connection", {
        endpoint: custom.endpoint.trim(),
        apiKey: custom.apiKey.trim() || null,
        model: custom.model.trim(),
      });
      toast.success(answer?.message || "Connection successful!");
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setTesting(false);
    }
  };

  const pickBuiltin = useCallback((model: string) => edit({ model }), []);

  return (
    <div className="flex flex-col gap-4" data-summary-model-panel="" data-provider={provider}>
      <div className="flex flex-col gap-1.5">
        <span className="text-sm font-medium">Summarization model</span>
        <div className="flex gap-2">
          <Select value={provider} onValueChange={(next) => void changeProvider(next)}>
            <SelectTrigger aria-label="Provider" className="flex-1">
              <SelectValue placeholder="Select provider" />
            </SelectTrigger>
            <SelectContent>
              {PROVIDERS.map(({ id, label }) => (
                <SelectItem key={id} value={id}>
                  {label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          {provider !== "builtin-ai" && provider !== "custom-openai" && (
            <ModelBox value={working.model} options={options} loading={Boolean(listLoading[provider])} onPick={(model) => edit({ model })} />
          )}
        </div>
      </div>

      {provider === "custom-openai" && (
        <CustomServerFields
          form={custom}
          hasStoredKey={Boolean(working.customOpenAIHasApiKey)}
          testing={testing}
          onChange={(form) => {
            setEdited(true);
            setCustom(form);
          }}
          onTest={() => void testConnection()}
          onClearKey={() => void clearKey()}
        />
      )}
      {hosted && (
        <ApiKeyField
          key={provider}
          label="API key"
          value={keyField}
          stored={hasStoredKey}
          emptyPlaceholder="Enter your API key"
          revealable
          onChange={(text) => {
            setEdited(true);
            setKeyField(text);
          }}
          onClear={() => void clearKey()}
        />
      )}
      {provider === "ollama" && <OllamaSection ollama={ollama} pulls={pulls} selected={working.model} onPick={(model) => edit({ model })} />}
      {provider === "builtin-ai" && <BuiltinModelList selected={working.model} onSelect={pickBuiltin} onModels={setBuiltinNames} />}

      <div className="flex justify-end">
        <Button disabled={!allowed || saving} onClick={() => void save()}>
          Save
        </Button>
      </div>
    </div>
  );
}
