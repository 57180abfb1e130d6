import { describe, expect, it } from "vitest";
import { isBuiltinModelInstalled } from "@/services/builtinModels";
import { configService } from "@/services/configService";
import { isOllamaUnreachableError } from "@/services/ollamaErrors";
import { formatModelSize, speechModelDisplayName } from "@/services/speechModels";
import { useFakeTransport } from "../support/fakeTransport";

describe("speech model names and sizes", () => {
  it.each([
    ["parakeet-tdt-0.6b-v3-int8", "Lightning (Parakeet v3)"],
    ["parakeet-tdt-0.6b-v2-int8", "Compact (Parakeet v2)"],
    ["whisper-large-v3", "whisper-large-v3"],
    ["toString", "toString"],
  ])("shows %s as %s", (id, name) => {
    expect(speechModelDisplayName(id)).toBe(name);
  });

  it.each([
    [670, "670MB"],
    [999, "999MB"],
    [1000, "1.0GB"],
    [1234, "1.2GB"],
    [2499, "2.5GB"],
  ])("writes %i MB as %s", (mb, text) => {
    expect(formatModelSize(mb)).toBe(text);
  });
});

describe("errors that mean Ollama cannot be reached", () => {
  it.each([
    ["Failed after 3 retries: Cannot connect to host 127.0.0.1:11434", true],
    ["error sending request: Connection refused (os error 111)", true],
    ["Ollama CLI not found or not in PATH: No such file", true],
    ["connect ECONNREFUSED 127.0.0.1:11434", true],
    ["Please check if the Ollama server is running", true],
    ["model 'llama3' not found", false],
    ["Failed after 3 retries: HTTP 500", false],
  ])("%s → %s", (text, unreachable) => {
    expect(isOllamaUnreachableError(text)).toBe(unreachable);
  });
});

describe("command wrappers", () => {
  it("sends a missing key and endpoint as null", async () => {
    const fake = useFakeTransport({ api_save_model_config: () => null });
    await configService.saveModelConfig({ provider: "ollama", model: "llama3.2:latest", whisperModel: "large-v3", ollamaEndpoint: null });
    await configService.saveModelConfig({ provider: "openai", model: "gpt-4", whisperModel: "large-v3", ollamaEndpoint: null }, "sk-1");
    expect(fake.calls.map((c) => c.args)).toEqual([
      { provider: "ollama", model: "llama3.2:latest", whisperModel: "large-v3", apiKey: null, ollamaEndpoint: null },
      { provider: "openai", model: "gpt-4", whisperModel: "large-v3", apiKey: "sk-1", ollamaEndpoint: null },
    ]);
  });

  it.each([
    [{ type: "available" }, true],
    [{ type: "downloading", progress: 40 }, false],
    [{ type: "corrupted" }, false],
  ] as const)("counts a built-in model with status %o as installed: %s", (status, installed) => {
    expect(isBuiltinModelInstalled({ status })).toBe(installed);
  });
});
