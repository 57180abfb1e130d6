// The import dialog on the main window with a fake back end: the file choice and title
// rules, the request it sends, its failures, cancelling, and drops.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { Answerer } from "../support/fakeTransport";
import { deferred } from "../support/fakeTransport";
import { COMPLETED_ONBOARDING, useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const V3 = "parakeet-tdt-0.6b-v3-int8";
const fileInfo = (name: string, duration = 3725, size = 1536) => ({
  path: `/tmp/${name}`,
  filename: name,
  duration_seconds: duration,
  size_bytes: size,
  format: "WAV",
});
const installed = (name = V3) => ({ name, status: "Available", size_mb: 670.4, path: "", quantization: "int8", speed: "", description: "" });

async function openDialog(overrides: Record<string, Answerer> = {}) {
  const fake = useMainWindowBackend({ parakeet_get_available_models: () => [installed()], ...overrides });
  loadPage("/", "home");
  const user = userEvent.setup();
  await user.click(await screen.findByRole("button", { name: "Import audio file" }));
  const dialog = await screen.findByRole("dialog");
  return { fake, user, dialog };
}

const lastCall = (fake: { calls: { cmd: string; args: Record<string, unknown> }[] }, cmd: string) =>
  fake.calls.filter((c) => c.cmd === cmd).at(-1)?.args;

describe("the import dialog", () => {
  it("fills the title from the chosen file, shows its duration and size, and sends language null for Parakeet", async () => {
    const { fake, user, dialog } = await openDialog({
      select_and_validate_audio_command: () => fileInfo("standup.wav"),
      start_import_audio_command: () => null,
    });
    within(dialog).getByText("Import Audio File");
    within(dialog).getByText("MP4, WAV, MP3, FLAC, OGG, MKV, WebM, WMA");
    await user.click(within(dialog).getByRole("button", { name: "Select Audio File" }));
    await within(dialog).findByText("standup.wav");
    expect(within(dialog).getByText("1:02:05")).toBeInTheDocument();
    expect(within(dialog).getByText("1.5 KB")).toBeInTheDocument();
    expect(within(dialog).getByPlaceholderText("Enter meeting title")).toHaveValue("standup.wav");
    await user.click(within(dialog).getByRole("button", { name: "Advanced Options" }));
    await within(dialog).findByText("Language selection isn't supported for Parakeet. It always uses automatic detection.");
    await user.click(within(dialog).getByRole("button", { name: /Import$/ }));
    await waitFor(() => expect(lastCall(fake, "start_import_audio_command")).toBeDefined());
    expect(lastCall(fake, "start_import_audio_command")).toEqual({
      sourcePath: "/tmp/standup.wav",
      title: "standup.wav",
      language: null,
      model: V3,
      provider: "parakeet",
    });
  });

  it("sends the chosen language when no speech model is installed", async () => {
    window.localStorage.setItem("primaryLanguage", "de");
    const { fake, user, dialog } = await openDialog({
      parakeet_get_available_models: () => [],
      select_and_validate_audio_command: () => fileInfo("a.wav"),
      start_import_audio_command: () => null,
    });
    await user.click(within(dialog).getByRole("button", { name: "Select Audio File" }));
    await user.click(await within(dialog).findByRole("button", { name: "Advanced Options" }));
    expect(within(dialog).getByRole("combobox", { name: "Language" })).toHaveTextContent("German");
    expect(within(dialog).queryByRole("combobox", { name: "Model" })).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: /Import$/ }));
    await waitFor(() => expect(lastCall(fake, "start_import_audio_command")).toMatchObject({ language: "de", model: null, provider: null }));
  });

  it("replaces a typed title with a newly chosen file's name, keeps file and title when the file dialog is closed", async () => {
    const answers = [fileInfo("first.wav"), fileInfo("second.mp3", 65), null];
    const { user, dialog } = await openDialog({ select_and_validate_audio_command: () => answers.shift() ?? null });
    await user.click(within(dialog).getByRole("button", { name: "Select Audio File" }));
    const title = await within(dialog).findByPlaceholderText("Enter meeting title");
    await user.clear(title);
    await user.type(title, "Weekly sync");
    await user.click(within(dialog).getByRole("button", { name: "Choose Different File" }));
    await within(dialog).findByText("second.mp3");
    expect(within(dialog).getByText("1:05")).toBeInTheDocument();
    expect(title).toHaveValue("second.mp3");
    await user.clear(title);
    await user.type(title, "Kept");
    await user.click(within(dialog).getByRole("button", { name: "Choose Different File" }));
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Choose Different File" })).toBeEnabled());
    expect(within(dialog).getByText("second.mp3")).toBeInTheDocument();
    expect(title).toHaveValue("Kept");
    expect(within(dialog).queryByRole("alert")).toBeNull();
  });

  it("shows a refused file's text in the dialog and in the notice, and Try Again returns to the file choice", async () => {
    const { user, dialog } = await openDialog({
      select_and_validate_audio_command: () => {
        throw "Unsupported or corrupt audio file: no audio stream";
      },
    });
    await user.click(within(dialog).getByRole("button", { name: "Select Audio File" }));
    await within(dialog).findByText("Import Failed");
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Unsupported or corrupt audio file: no audio stream");
    await screen.findByText("Import failed");
    await user.click(within(dialog).getByRole("button", { name: "Try Again" }));
    await within(dialog).findByRole("button", { name: "Select Audio File" });
  });

  it("cancels a running import: notice, closed dialog, and later events of it change nothing", async () => {
    const { fake, user, dialog } = await openDialog({
      select_and_validate_audio_command: () => fileInfo("long.wav", 60),
      start_import_audio_command: () => null,
      cancel_import_command: () => null,
    });
    await user.click(within(dialog).getByRole("button", { name: "Select Audio File" }));
    await user.click(await within(dialog).findByRole("button", { name: /Import$/ }));
    await within(dialog).findByText("Importing Audio...");
    act(() => fake.send("import-progress", { stage: "transcribing", progress_percentage: 41.6, message: "Transcribing segment 2" }));
    await waitFor(() => expect(dialog.querySelector("[data-import-stage]")).toHaveTextContent("transcribing"));
    expect(within(dialog).getByText("42%")).toBeInTheDocument();
    expect(within(dialog).queryByRole("button", { name: "Close" })).toBeNull();
    await user.keyboard("{Escape}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await screen.findByText("Import cancelled");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.commandNames()).toContain("cancel_import_command");
    act(() => fake.send("import-error", { error: "Import cancelled by user" }));
    act(() => fake.send("import-complete", { meeting_id: "m9", title: "x", segments_count: 3, duration_seconds: 60 }));
    await act(async () => {});
    expect(screen.queryByText("Import failed")).toBeNull();
    expect(screen.queryByText(/Import complete!/)).toBeNull();
    expect(window.location.pathname).toBe("/");
  });

  it("opens the new meeting when the import completes", async () => {
    const started = deferred<null>();
    const { fake, user, dialog } = await openDialog({
      select_and_validate_audio_command: () => fileInfo("talk.wav"),
      start_import_audio_command: () => started.promise,
    });
    await user.click(within(dialog).getByRole("button", { name: "Select Audio File" }));
    await user.click(await within(dialog).findByRole("button", { name: /Import$/ }));
    act(() => fake.send("import-complete", { meeting_id: "meeting-7", title: "talk.wav", segments_count: 12, duration_seconds: 3725 }));
    await screen.findByText("Import complete! 12 segments created.");
    await waitFor(() => expect(window.location.pathname + window.location.search).toBe("/meeting-details?id=meeting-7"));
    started.resolve(null);
    expect(fake.commandNames().filter((c) => c === "api_get_meetings").length).toBeGreaterThan(1);
  });

  it("shows the back end's refusal to start a second import", async () => {
    const { user, dialog } = await openDialog({
      select_and_validate_audio_command: () => fileInfo("talk.wav"),
      start_import_audio_command: () => {
        throw "Import already in progress";
      },
    });
    await user.click(within(dialog).getByRole("button", { name: "Select Audio File" }));
    await user.click(await within(dialog).findByRole("button", { name: /Import$/ }));
    await within(dialog).findByText("Import already in progress");
  });
});

describe("file drops", () => {
  async function mainWindow(overrides: Record<string, Answerer> = {}) {
    const fake = useMainWindowBackend({
      parakeet_get_available_models: () => [installed()],
      validate_audio_file_command: (args) => fileInfo(String(args.path).split("/").pop() ?? ""),
      ...overrides,
    });
    loadPage("/", "home");
    await screen.findByRole("navigation", { name: "Main" });
    await waitFor(() => expect(fake.calls.filter((c) => c.args.event === "velmora:drag-drop")).toHaveLength(1));
    return fake;
  }

  it("opens the dialog on the first audio file dropped, with its name as the title", async () => {
    const fake = await mainWindow();
    act(() => fake.send("velmora:drag-enter", { paths: ["/d/notes.TXT", "/d/call.M4A"] }));
    expect(await screen.findByText("Drop audio file to import")).toBeInTheDocument();
    screen.getByText("MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA");
    act(() => fake.send("velmora:drag-drop", { paths: ["/d/notes.TXT", "/d/call.M4A"] }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByText("call.M4A");
    expect(screen.queryByText("Drop audio file to import")).toBeNull();
    expect(fake.calls.find((c) => c.cmd === "validate_audio_file_command")?.args).toEqual({ path: "/d/call.M4A" });
    expect(within(dialog).getByPlaceholderText("Enter meeting title")).toHaveValue("call.M4A");
  });

  it("asks for an audio file when none was dropped, and hides the overlay on leave", async () => {
    const fake = await mainWindow();
    act(() => fake.send("velmora:drag-enter", { paths: ["/d/report.pdf"] }));
    await screen.findByText("Drop audio file to import");
    act(() => fake.send("velmora:drag-leave", null));
    await waitFor(() => expect(screen.queryByText("Drop audio file to import")).toBeNull());
    act(() => fake.send("velmora:drag-drop", { paths: ["/d/report.pdf"] }));
    await screen.findByText("Please drop an audio file");
    screen.getByText("Supported formats: MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("with the beta switch off shows no overlay and tells the feature is off", async () => {
    window.localStorage.setItem("betaFeatures", JSON.stringify({ importAndRetranscribe: false }));
    const fake = await mainWindow();
    act(() => fake.send("velmora:drag-enter", { paths: ["/d/call.m4a"] }));
    await act(async () => {});
    expect(screen.queryByText("Drop audio file to import")).toBeNull();
    act(() => fake.send("velmora:drag-drop", { paths: ["/d/call.m4a"] }));
    await screen.findByText("Beta feature disabled");
    screen.getByText('Enable "Import Audio & Retranscribe" in Settings > Beta to use this feature.');
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("are not heard while the onboarding flow is shown", async () => {
    const fake = useMainWindowBackend({ get_onboarding_status: () => ({ ...COMPLETED_ONBOARDING, completed: false, current_step: 1 }) });
    loadPage("/", "home");
    await waitFor(() => expect(document.querySelector("[data-onboarding]")).not.toBeNull());
    await act(async () => {});
    act(() => fake.send("velmora:drag-enter", { paths: ["/d/call.m4a"] }));
    act(() => fake.send("velmora:drag-drop", { paths: ["/d/call.m4a"] }));
    await act(async () => {});
    expect(screen.queryByText("Drop audio file to import")).toBeNull();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.commandNames()).not.toContain("validate_audio_file_command");
  });
});
