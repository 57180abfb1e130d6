// The summary providers, their fixed model lists, and the pure rules of the panel:
// which model a provider change picks, when "Save" is allowed, the Ollama endpoint
// check and the Ollama list search.
import { LOCAL_KEYS } from "@/config";
import { readLocal, writeLocal } from "@/lib/storage";

export const PROVIDERS = [
  { id: "builtin-ai", label: "Built-in AI (offline, no API key needed)" },
  { id: "claude", label: "Claude" },
  { id: "custom-openai", label: "Custom server (OpenAI-compatible)" },
  { id: "groq", label: "Groq" },
  { id: "ollama", label: "Ollama" },
  { id: "openai", label: "OpenAI" },
  { id: "openrouter", label: "OpenRouter" },
] as const;

export const HOSTED_PROVIDERS = ["claude", "groq", "openai", "openrouter"] as const;

export function isHostedProvider(provider: string): boolean {
  return (HOSTED_PROVIDERS as readonly string[]).includes(provider);
}

// Shown when the provider's own list is empty or could not be fetched.
export const FALLBACK_MODELS: Record<string, string[]> = {
  claude: ["claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001", "claude-opus-4-5-20251101", "claude-3-5-sonnet-latest"],
  groq: ["llama-3.3-70b-versatile", "llama-3.1-70b-versatile", "mixtral-8x7b-32768", "gemma2-9b-it"],
  openai: ["gpt-4o", "gpt-4o-mini", "gpt-4-turbo", "gpt-4", "gpt-3.5-turbo", "o1", "o1-mini", "o3", "o3-mini"],
};

// The fetched ids, or the fixed list when none came.
export function optionsOrFallback(provider: string, fetched: string[] | undefined): string[] {
  if (fetched && fetched.length > 0) return fetched;
  return FALLBACK_MODELS[provider] ?? [];
}

// "providerModelMap": the last model used with each provider.
export function readProviderModelMap(): Record<string, string> {
  try {
    const parsed = JSON.parse(readLocal(LOCAL_KEYS.providerModelMap) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function rememberModel(provider: string, model: string): void {
  if (!model) return;
  writeLocal(LOCAL_KEYS.providerModelMap, JSON.stringify({ ...readProviderModelMap(), [provider]: model }));
}

// The model a newly chosen provider starts with: its remembered model when it is among
// the options, else the first option, else none.
export function modelForProvider(remembered: string | undefined, options: string[]): string {
  if (remembered && options.includes(remembered)) return remembered;
  return options[0] ?? "";
}

export type EndpointCheck = "none" | "valid" | "invalid";

// Empty: "none"; an absolute http: or https: address: "valid"; else "invalid".
export function checkEndpoint(text: string): EndpointCheck {
  const trimmed = text.trim();
  if (!trimmed) return "none";
  try {
    const url = new URL(trimmed);
    return url.protocol === "http:" || url.protocol === "https:" ? "valid" : "invalid";
  } catch {
    return "invalid";
  }
}

export interface SaveGate {
  provider: string;
  hasStoredKey: boolean;
  keyField: string;
  ollamaEndpoint: string;
  lastFetchedEndpoint: string;
  // The endpoint stored with provider "ollama" ("" for the local server), or null when
  // the stored provider is another one.
  storedOllamaEndpoint?: string | null;
  customEndpoint: string;
  customModel: string;
}

export function canSave(gate: SaveGate): boolean {
  if (isHostedProvider(gate.provider) && !gate.hasStoredKey && !gate.keyField.trim()) return false;
  // An endpoint must have been fetched before it is saved, unless it is the one stored
  // already: keeping the stored model needs no answer from a server that is down.
  if (gate.provider === "ollama") {
    const endpoint = gate.ollamaEndpoint.trim();
    const stored = gate.storedOllamaEndpoint?.trim();
    if (endpoint !== gate.lastFetchedEndpoint && endpoint !== stored) return false;
  }
  if (gate.provider === "custom-openai" && (!gate.customEndpoint.trim() || !gate.customModel.trim())) return false;
  return true;
}

export interface ListedOllamaModel {
  name: string;
  size: string;
}

// Ignoring case: the name or size contains the search, or the model is the selected one
// and "loaded" contains it.
export function matchesOllamaSearch(model: ListedOllamaModel, search: string, selected: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return (
    model.name.toLowerCase().includes(needle) ||
    model.size.toLowerCase().includes(needle) ||
    (model.name === selected && "loaded".includes(needle))
  );
}

// The platform's name as the built-in list shows it.
export function platformName(platform: string): string {
  if (platform === "windows") return "Windows";
  if (platform === "linux") return "Linux";
  return platform;
}
