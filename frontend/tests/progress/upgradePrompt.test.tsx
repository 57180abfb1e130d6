// The summary-model upgrade prompt on the main window with a fake back end.
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { DECLINED_UPGRADES_KEY, readDeclinedUpgrades, upgradeSizeText } from "@/progress/summaryUpgrade";
import { type Answerer, deferred } from "../support/fakeTransport";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const HEADING = "A smarter summary model is available for your hardware";

const info = (name: string, display: string, size_mb: number, installed: boolean) => ({
  name,
  display_name: display,
  status: { type: installed ? "available" : "not_downloaded" },
  path: "",
  size_mb,
  context_size: 8192,
  description: "",
  gguf_file: "",
});

const MODELS: Record<string, ReturnType<typeof info>> = {
  "gemma3:4b": info("gemma3:4b", "Gemma 3 4B", 2374, true),
  "gemma4:e2b": info("gemma4:e2b", "Gemma 4 E2B", 2499, false),
};

function backend(config: { provider: string; model: string }, overrides: Record<string, Answerer> = {}) {
  return useMainWindowBackend({
    api_get_model_config: () => ({ ...config, whisperModel: "large-v3", ollamaEndpoint: null }),
    builtin_ai_get_model_info: (args) => MODELS[String(args.modelName)] ?? null,
    ...overrides,
  });
}

async function shown() {
  loadPage("/", "home");
  await screen.findByText(HEADING);
}

describe("the summary-model upgrade prompt", () => {
  it("offers the recommended model with its size, and Not now keeps it away on the next check", async () => {
    const fake = backend({ provider: "builtin-ai", model: "gemma3:4b" });
    await shown();
    screen.getByText(
      "Your system has enough memory for the larger model. Upgrade to Gemma 4 E2B (2.4 GB) while keeping Gemma 3 4B selected until the new model is ready.",
    );
    await userEvent.click(screen.getByRole("button", { name: "Not now" }));
    expect(screen.queryByText(HEADING)).toBeNull();
    expect(readDeclinedUpgrades()).toEqual(["gemma4:e2b"]);
    const asked = fake.commandNames().filter((c) => c === "builtin_ai_get_recommended_model").length;
    act(() => fake.send("model-config-updated", { provider: "builtin-ai", model: "gemma3:1b", whisperModel: "", ollamaEndpoint: null }));
    await waitFor(() => expect(fake.commandNames().filter((c) => c === "builtin_ai_get_recommended_model").length).toBe(asked + 1));
    await act(async () => {});
    expect(screen.queryByText(HEADING)).toBeNull();
  });

  it.each([
    ["provider ollama", { provider: "ollama", model: "gemma3:4b" }, {}],
    ["a newer model already", { provider: "builtin-ai", model: "gemma4:e2b" }, {}],
    ["an older-family recommendation", { provider: "builtin-ai", model: "gemma3:4b" }, { builtin_ai_get_recommended_model: () => ({ recommended_model: "gemma3:4b", reason: "r" }) }],
  ])("is never shown with %s", async (_name, config, overrides) => {
    const fake = backend(config, overrides as Record<string, Answerer>);
    loadPage("/", "home");
    await screen.findByRole("navigation", { name: "Main" });
    await waitFor(() => expect(fake.commandNames()).toContain("api_get_model_config"));
    await act(async () => {});
    expect(screen.queryByText(HEADING)).toBeNull();
    if (config.provider === "ollama" || config.model.startsWith("gemma4")) {
      expect(fake.commandNames()).not.toContain("builtin_ai_get_model_info");
    }
  });

  it("ignores unreadable declined lists", async () => {
    window.localStorage.setItem(DECLINED_UPGRADES_KEY, "{not json");
    expect(readDeclinedUpgrades()).toEqual([]);
    window.localStorage.setItem(DECLINED_UPGRADES_KEY, JSON.stringify(["gemma4:e2b", 5, null]));
    expect(readDeclinedUpgrades()).toEqual(["gemma4:e2b"]);
    window.localStorage.setItem(DECLINED_UPGRADES_KEY, JSON.stringify({ a: 1 }));
    expect(readDeclinedUpgrades()).toEqual([]);
    expect([upgradeSizeText(2499), upgradeSizeText(1024), upgradeSizeText(900), upgradeSizeText(0)]).toEqual([
      "2.4 GB",
      "1.0 GB",
      "900 MB",
      "the model download",
    ]);
  });

  it("upgrades: downloads with progress, selects the new model, broadcasts it and offers to delete the old one", async () => {
    const download = deferred<null>();
    const fake = backend(
      { provider: "builtin-ai", model: "gemma3:4b" },
      {
        builtin_ai_download_model: () => download.promise,
        builtin_ai_is_model_ready: () => true,
        api_save_model_config: () => null,
        builtin_ai_delete_model: () => null,
      },
    );
    await shown();
    await userEvent.click(screen.getByRole("button", { name: "Upgrade now" }));
    await screen.findByText("Downloading");
    act(() => fake.send("builtin-ai-download-progress", { model: "gemma4:e4b", progress: 80 }));
    act(() => fake.send("builtin-ai-download-progress", { model: "gemma4:e2b", progress: 33.3 }));
    expect(document.querySelector("[data-upgrade-prompt]")?.textContent).toContain("33%");
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();
    download.resolve(null);
    await screen.findByText("Summary model upgraded");
    screen.getByText("gemma4:e2b is now selected for built-in summaries.");
    expect(fake.calls.find((c) => c.cmd === "builtin_ai_is_model_ready")?.args).toEqual({ modelName: "gemma4:e2b", refresh: true });
    expect(fake.calls.find((c) => c.cmd === "api_save_model_config")?.args).toMatchObject({ provider: "builtin-ai", model: "gemma4:e2b", apiKey: null });
    expect(fake.calls.find((c) => c.cmd === "plugin:event|emit")?.args).toMatchObject({
      event: "model-config-updated",
      payload: { provider: "builtin-ai", model: "gemma4:e2b" },
    });
    expect(JSON.parse(window.localStorage.getItem("providerModelMap") ?? "{}")).toMatchObject({ "builtin-ai": "gemma4:e2b" });
    expect(readDeclinedUpgrades()).toContain("gemma4:e2b");
    expect(screen.queryByText(HEADING)).toBeNull();
    await screen.findByText("Free up 2.3 GB?");
    await userEvent.click(screen.getByRole("button", { name: "Delete old model" }));
    await screen.findByText("Old model deleted");
    screen.getByText("Gemma 3 4B was removed from disk.");
    expect(fake.calls.find((c) => c.cmd === "builtin_ai_delete_model")?.args).toEqual({ modelName: "gemma3:4b" });
  });

  it("fails when the downloaded model is not ready, keeping the old model; a cancelled download is silent", async () => {
    let ready = false;
    const fake = backend(
      { provider: "builtin-ai", model: "gemma3:4b" },
      {
        builtin_ai_download_model: () => {
          if (!ready) return null;
          throw "CANCELLED: download cancelled by user";
        },
        builtin_ai_is_model_ready: () => false,
        api_save_model_config: () => null,
      },
    );
    await shown();
    await userEvent.click(screen.getByRole("button", { name: "Upgrade now" }));
    await screen.findByText("gemma4:e2b downloaded, but is not ready yet.");
    await screen.findByText("Model upgrade failed");
    screen.getByText("Your Gemma 3 model is still selected.");
    expect(fake.commandNames()).not.toContain("api_save_model_config");
    ready = true;
    const before = document.querySelectorAll("[data-sonner-toast]").length;
    await userEvent.click(screen.getByRole("button", { name: "Upgrade now" }));
    await waitFor(() => expect(fake.commandNames().filter((c) => c === "builtin_ai_download_model")).toHaveLength(2));
    await act(async () => {});
    expect(document.querySelectorAll("[data-sonner-toast]").length).toBe(before);
    expect(fake.commandNames()).not.toContain("api_save_model_config");
  });

  it("cancels a running download back to the offer", async () => {
    const fake = backend(
      { provider: "builtin-ai", model: "gemma3:4b" },
      { builtin_ai_download_model: () => new Promise(() => {}), builtin_ai_cancel_download: () => null },
    );
    await shown();
    await userEvent.click(screen.getByRole("button", { name: "Upgrade now" }));
    await userEvent.click(await screen.findByRole("button", { name: "Cancel" }));
    await screen.findByText("Download cancelled");
    await screen.findByRole("button", { name: "Upgrade now" });
    expect(fake.calls.find((c) => c.cmd === "builtin_ai_cancel_download")?.args).toEqual({ modelName: "gemma4:e2b" });
  });
});
