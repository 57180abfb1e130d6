// The summary model panel's rules: the model a provider change picks, when "Save" is
// allowed, the Ollama endpoint check and search, and the fallback lists.
import { describe, expect, it } from "vitest";
import {
  FALLBACK_MODELS,
  type SaveGate,
  canSave,
  checkEndpoint,
  matchesOllamaSearch,
  modelForProvider,
  optionsOrFallback,
  platformName,
} from "@/summary-model/providers";

describe("model on a provider change", () => {
  it("takes the remembered model when offered, else the first option, else none", () => {
    expect(modelForProvider("gpt-4o", FALLBACK_MODELS.openai)).toBe("gpt-4o");
    expect(modelForProvider("gone-model", ["a", "b"])).toBe("a");
    expect(modelForProvider(undefined, [])).toBe("");
  });

  it("falls back to the fixed list when the fetched one is empty", () => {
    expect(optionsOrFallback("claude", [])).toEqual(FALLBACK_MODELS.claude);
    expect(optionsOrFallback("claude", ["claude-x"])).toEqual(["claude-x"]);
    expect(optionsOrFallback("openrouter", undefined)).toEqual([]);
  });
});

describe("when Save is allowed", () => {
  const gate = (over: Partial<SaveGate>): SaveGate => ({
    provider: "openai",
    hasStoredKey: false,
    keyField: "",
    ollamaEndpoint: "",
    lastFetchedEndpoint: "",
    customEndpoint: "",
    customModel: "",
    ...over,
  });
  const cases: [string, Partial<SaveGate>, boolean][] = [
    ["hosted, no key stored, empty field", {}, false],
    ["hosted, no key stored, blank field", { keyField: "   " }, false],
    ["hosted, key typed", { keyField: "sk-1" }, true],
    ["hosted, key stored", { hasStoredKey: true }, true],
    ["ollama, endpoint fetched", { provider: "ollama", ollamaEndpoint: " http://h:1 ", lastFetchedEndpoint: "http://h:1" }, true],
    ["ollama, endpoint changed", { provider: "ollama", ollamaEndpoint: "http://h:2", lastFetchedEndpoint: "http://h:1" }, false],
    ["ollama, stored endpoint kept without a fetch", { provider: "ollama", ollamaEndpoint: "http://h:2/ ", storedOllamaEndpoint: "http://h:2/" }, true],
    ["ollama, local server kept without a fetch", { provider: "ollama", ollamaEndpoint: "", lastFetchedEndpoint: "x", storedOllamaEndpoint: "" }, true],
    ["ollama, stored endpoint of another provider", { provider: "ollama", ollamaEndpoint: "http://h:2", storedOllamaEndpoint: null }, false],
    ["ollama, endpoint other than the stored one", { provider: "ollama", ollamaEndpoint: "http://h:3", storedOllamaEndpoint: "http://h:2" }, false],
    ["custom without model", { provider: "custom-openai", customEndpoint: "http://127.0.0.1:1/v1" }, false],
    ["custom complete", { provider: "custom-openai", customEndpoint: "http://127.0.0.1:1/v1", customModel: "m" }, true],
    ["built-in without model", { provider: "builtin-ai" }, true],
  ];
  it.each(cases)("%s", (_name, over, allowed) => {
    expect(canSave(gate(over))).toBe(allowed);
  });
});

describe("the Ollama endpoint check", () => {
  const cases: [string, string][] = [
    ["", "none"],
    ["   ", "none"],
    ["http://127.0.0.1:11434", "valid"],
    [" https://ollama.lan ", "valid"],
    ["ftp://127.0.0.1:11434", "invalid"],
    ["localhost:11434", "invalid"],
    ["not a url", "invalid"],
  ];
  it.each(cases)("%j is %s", (text, result) => {
    expect(checkEndpoint(text)).toBe(result);
  });
});

describe("the Ollama search", () => {
  const model = { name: "llama3.2:latest", size: "2.0 GB" };
  it("matches name and size ignoring case, and 'load' finds the selected model", () => {
    expect(matchesOllamaSearch(model, "LLAMA", "")).toBe(true);
    expect(matchesOllamaSearch(model, "2.0 g", "")).toBe(true);
    expect(matchesOllamaSearch(model, "load", "")).toBe(false);
    expect(matchesOllamaSearch(model, "load", "llama3.2:latest")).toBe(true);
    expect(matchesOllamaSearch(model, "qwen", "llama3.2:latest")).toBe(false);
  });
});

it("names the platforms", () => {
  expect([platformName("windows"), platformName("linux"), platformName("macos")]).toEqual(["Windows", "Linux", "macos"]);
});
