// The meeting page's retranscribe dialog with a fake back end: when the button shows, the
// request it sends, the run's progress and its end (count, reloaded segments), failures,
// Try Again, and cancelling.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { type Answerer, type FakeTransport, deferred } from "../support/fakeTransport";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const V2 = "parakeet-tdt-0.6b-v2-int8";
const V3 = "parakeet-tdt-0.6b-v3-int8";
const installed = (name: string, size_mb = 670.4) => ({ name, status: "Available", size_mb, path: "", quantization: "int8", speed: "", description: "" });
const seg = (n: number, text = `Line ${n}`) => ({ id: `s${n}`, text, timestamp: "", audio_start_time: n * 10, audio_end_time: n * 10 + 5, duration: 5 });

function backend(overrides: Record<string, Answerer> = {}, folder: string | null = "/data/meetings/plan") {
  let retranscribed = false;
  const fake = useMainWindowBackend({
    api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "2026-12-17T10:00:00+00:00", updated_at: "", folder_path: folder }),
    api_get_meeting_transcripts: () =>
      retranscribed
        ? { transcripts: [seg(0, "Fresh words"), seg(1, "More fresh words")], total_count: 2, has_more: false }
        : { transcripts: [seg(0)], total_count: 1, has_more: false },
    api_get_summary: () => ({ status: "idle" }),
    api_get_meeting_audio_path: () => null,
    api_get_summary_context: () => ({ attendees: "", extraContext: "", templateId: null }),
    api_list_templates: () => [],
    api_get_summary_prompt_config: () => ({ defaultTemplateId: null }),
    parakeet_get_available_models: () => [installed(V3), installed(V2, 473.6)],
    api_get_transcript_config: () => ({ provider: "parakeet", model: V2, hasApiKey: false }),
    start_retranscription_command: () => {
      retranscribed = true;
      return null;
    },
    cancel_retranscription_command: () => null,
    ...overrides,
  });
  return fake;
}

async function openMeeting() {
  loadPage("/meeting-details?id=m1", "meeting-details");
  await screen.findByText("Transcript", { exact: false, selector: "h2" });
}

async function openDialog(fake: FakeTransport) {
  const user = userEvent.setup();
  await openMeeting();
  await user.click(screen.getByRole("button", { name: "Retranscribe to enhance your recorded audio" }));
  const dialog = await screen.findByRole("dialog", { name: "Retranscribe Meeting" });
  // The options have arrived once the configured model (v2, 474 MB) is chosen.
  await waitFor(() => expect(within(dialog).getByRole("combobox", { name: "Model" })).toHaveTextContent("(474 MB)"));
  return { fake, user, dialog };
}

const started = (fake: FakeTransport) => fake.calls.filter((c) => c.cmd === "start_retranscription_command").map((c) => c.args);

describe("the retranscribe button", () => {
  it.each([
    ["the beta switch is on and the meeting has a folder", true, "/data/meetings/plan", true],
    ["the beta switch is off", false, "/data/meetings/plan", false],
    ["the meeting has no folder", true, null, false],
  ])("shows when %s: %s", async (_what, beta, folder, shown) => {
    window.localStorage.setItem("betaFeatures", JSON.stringify({ importAndRetranscribe: beta }));
    backend({}, folder);
    await openMeeting();
    expect(screen.queryAllByRole("button", { name: "Retranscribe to enhance your recorded audio" })).toHaveLength(shown ? 1 : 0);
  });
});

describe("retranscribing", () => {
  it("preselects the configured model, sends language null for Parakeet, follows this meeting's progress and reloads the segments", async () => {
    window.localStorage.setItem("primaryLanguage", "de");
    const { fake, user, dialog } = await openDialog(backend());
    within(dialog).getByText("Re-process the audio with different language settings");
    within(dialog).getByText("Language selection isn't supported for Parakeet. It always uses automatic detection.");
    expect(within(dialog).queryByRole("combobox", { name: "Language" })).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: /Start Retranscription/ }));
    await screen.findByRole("dialog", { name: "Retranscribing..." });
    expect(started(fake)).toEqual([{ meetingId: "m1", meetingFolderPath: "/data/meetings/plan", language: null, model: V2, provider: "parakeet" }]);
    expect(screen.getByText("Processing audio...")).toBeInTheDocument();

    act(() => fake.send("retranscription-progress", { meeting_id: "other", stage: "elsewhere", progress_percentage: 90, message: "Not ours" }));
    act(() => fake.send("retranscription-progress", { meeting_id: "m1", stage: "transcribing", progress_percentage: 41.6, message: "Chunk 2 of 5" }));
    const running = screen.getByRole("dialog", { name: "Retranscribing..." });
    expect(within(running).getByText("transcribing")).toBeInTheDocument();
    expect(within(running).getByText("42%")).toBeInTheDocument();
    expect(within(running).getAllByText("Chunk 2 of 5")).toHaveLength(2); // the description and the line under the bar
    expect(screen.queryByText("Not ours")).toBeNull();
    // While it runs, Escape does not close it and Cancel is the only button.
    await user.keyboard("{Escape}");
    expect(within(running).getAllByRole("button").map((b) => b.textContent?.trim())).toEqual(["Cancel"]);

    act(() => fake.send("retranscription-complete", { meeting_id: "other", segments_count: 99 }));
    expect(screen.getByRole("dialog", { name: "Retranscribing..." })).toBeInTheDocument();
    act(() => fake.send("retranscription-complete", { meeting_id: "m1", segments_count: 2 }));
    await screen.findByText("Retranscription complete! 2 segments created.");
    await screen.findByText("More fresh words");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("· 2 segments", { exact: false })).toBeInTheDocument();
  });

  it("sends the chosen language when no speech model is offered", async () => {
    window.localStorage.setItem("primaryLanguage", "de");
    const fake = backend({ parakeet_get_available_models: () => [] });
    const user = userEvent.setup();
    await openMeeting();
    await user.click(screen.getByRole("button", { name: "Retranscribe to enhance your recorded audio" }));
    const dialog = await screen.findByRole("dialog", { name: "Retranscribe Meeting" });
    expect(within(dialog).getByRole("combobox", { name: "Language" })).toHaveTextContent("German");
    within(dialog).getByText("Select a specific language to improve accuracy, or use auto-detect");
    expect(within(dialog).queryByRole("combobox", { name: "Model" })).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: /Start Retranscription/ }));
    await waitFor(() => expect(started(fake)).toEqual([expect.objectContaining({ language: "de", model: null, provider: null })]));
  });

  it("shows a failed start and a failure event, and Try Again brings the form back", async () => {
    let refuse = true;
    const fake = backend({
      start_retranscription_command: () => {
        if (refuse) throw "Retranscription already in progress";
        return null;
      },
    });
    const { user, dialog } = await openDialog(fake);
    await user.click(within(dialog).getByRole("button", { name: /Start Retranscription/ }));
    const failed = await screen.findByRole("dialog", { name: "Retranscription Failed" });
    within(failed).getByText("An error occurred during retranscription");
    expect(within(failed).getByRole("alert")).toHaveTextContent("Retranscription already in progress");

    await user.click(within(failed).getByRole("button", { name: "Try Again" }));
    refuse = false;
    const form = await screen.findByRole("dialog", { name: "Retranscribe Meeting" });
    await user.click(within(form).getByRole("button", { name: /Start Retranscription/ }));
    await screen.findByRole("dialog", { name: "Retranscribing..." });
    act(() => fake.send("retranscription-error", { meeting_id: "m1", error: "Audio file not found in the meeting folder" }));
    const again = await screen.findByRole("dialog", { name: "Retranscription Failed" });
    expect(within(again).getByRole("alert")).toHaveTextContent("Audio file not found in the meeting folder");
    await user.click(within(again).getAllByRole("button", { name: "Close" })[0]);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText("Line 0")).toBeInTheDocument();
  });

  it.each([
    ["the back end cancels", () => null, true],
    ["cancelling fails", () => Promise.reject("nothing to cancel"), false],
  ])("Cancel while running closes the dialog when %s", async (_what, cancel, notice) => {
    const gate = deferred<null>();
    const fake = backend({ start_retranscription_command: () => gate.promise, cancel_retranscription_command: cancel });
    const { user, dialog } = await openDialog(fake);
    await user.click(within(dialog).getByRole("button", { name: /Start Retranscription/ }));
    const running = await screen.findByRole("dialog", { name: "Retranscribing..." });
    await user.click(within(running).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.commandNames()).toContain("cancel_retranscription_command");
    if (notice) await screen.findByText("Retranscription cancelled");
    else expect(screen.queryByText("Retranscription cancelled")).toBeNull();
    gate.resolve(null);
  });
});
