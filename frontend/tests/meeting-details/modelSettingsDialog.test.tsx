// "Model Settings" on the meeting page with a fake back end: the summary model panel in
// the dialog, its save step (store, tell every window, confirm) and the dialog closing
// after it, whether the store worked or not.
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { Answerer } from "../support/fakeTransport";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

function backend(save: Answerer) {
  return useMainWindowBackend({
    api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "2026-12-17T10:00:00+00:00", updated_at: "", folder_path: null }),
    api_get_meeting_transcripts: () => ({ transcripts: [{ id: "s0", text: "Hello", timestamp: "", audio_start_time: 0 }], total_count: 1, has_more: false }),
    api_get_summary: () => ({ status: "idle" }),
    api_get_meeting_audio_path: () => null,
    api_get_summary_context: () => ({ attendees: "", extraContext: "", templateId: null }),
    api_list_templates: () => [],
    api_get_summary_prompt_config: () => ({ defaultTemplateId: null }),
    api_get_model_config: () => ({ provider: "openai", model: "gpt-4o", whisperModel: "large-v3", ollamaEndpoint: null }),
    api_get_provider_key_statuses: () => ({ claude: false, groq: false, openai: true, openrouter: false }),
    get_openai_models: () => [{ id: "gpt-4o" }, { id: "gpt-4o-mini" }],
    api_save_model_config: save,
  });
}

describe("Model Settings on the meeting page", () => {
  it.each([
    ["the store works", () => null, "Model settings saved successfully", true],
    ["the store fails", () => Promise.reject("disk full"), "Failed to save model settings", false],
  ])("closes after the save step when %s", async (_what, save, notice, emitted) => {
    const fake = backend(save);
    const user = userEvent.setup();
    loadPage("/meeting-details?id=m1", "meeting-details");
    await user.click(await screen.findByRole("button", { name: "AI Model" }));
    const dialog = await screen.findByRole("dialog", { name: "Model Settings" });
    const panel = dialog.querySelector("[data-summary-model-panel]") as HTMLElement;
    expect(panel).not.toBeNull();
    expect(within(panel).getByRole("combobox", { name: "Provider" })).toHaveTextContent("OpenAI");
    await user.click(within(dialog).getByRole("button", { name: "Save" }));
    await screen.findByText(notice);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.calls.find((c) => c.cmd === "api_save_model_config")?.args).toEqual({
      provider: "openai",
      model: "gpt-4o",
      whisperModel: "large-v3",
      apiKey: null,
      ollamaEndpoint: null,
    });
    const updates = fake.calls.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "model-config-updated");
    expect(updates.length > 0).toBe(emitted);
  });
});
