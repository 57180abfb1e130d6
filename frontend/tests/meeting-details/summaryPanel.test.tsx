// The summary side of the meeting page against a fake back end: runs with their polls
// (fake timers), failures, stops, the edits question, and the context store.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type Answerer, deferred } from "../support/fakeTransport";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const sections = (text: string) => ({
  MeetingName: "Plan",
  notes: { title: "Notes", blocks: [{ id: "n1", type: "bullet", content: text }] },
});

const seg = (n: number) => ({ id: `s${n}`, text: `Line ${n}`, timestamp: "", audio_start_time: n * 10, audio_end_time: n * 10 + 5, duration: 5 });

function backend(overrides: Record<string, Answerer> = {}) {
  return useMainWindowBackend({
    api_get_meeting_metadata: () => ({ id: "m1", title: "Plan", created_at: "2026-12-17T10:00:00+00:00", updated_at: "", folder_path: "/x" }),
    api_get_meeting_transcripts: (args) =>
      Number(args.limit) === 1
        ? { transcripts: [seg(0)], total_count: 3, has_more: true }
        : { transcripts: [seg(0), seg(1), seg(2)], total_count: 3, has_more: false },
    api_get_summary: () => ({ status: "idle" }),
    api_get_meeting_audio_path: () => null,
    api_get_summary_context: () => ({ attendees: "", extraContext: "", templateId: null }),
    api_save_summary_context: () => null,
    api_list_templates: () => [
      { id: "standard_meeting", name: "Standard", description: "" },
      { id: "sales", name: "Sales call", description: "" },
    ],
    api_get_summary_prompt_config: () => ({ defaultTemplateId: null }),
    api_get_model_config: () => ({ provider: "openai", model: "gpt-x", whisperModel: "large-v3", ollamaEndpoint: null }),
    api_process_transcript: () => ({ process_id: "p1" }),
    api_cancel_summary: () => null,
    ...overrides,
  });
}

async function openMeeting() {
  loadPage("/meeting-details?id=m1", "meeting-details");
  await screen.findByText("Transcript", { exact: false, selector: "h2" });
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("summary runs", () => {
  it("shows a first run's progress, then the summary it stored", async () => {
    let stored: unknown = { status: "idle" };
    const fake = backend({ api_get_summary: () => stored });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await user.click(screen.getAllByRole("button", { name: /Generate Summary/ })[0]);
    await screen.findByText("Generating AI Summary...");
    const run = fake.calls.find((c) => c.cmd === "api_process_transcript")!.args;
    expect(run).toMatchObject({ model: "openai", modelName: "gpt-x", meetingId: "m1", chunkSize: 40000, overlap: 1000, templateId: "standard_meeting" });
    expect(run.text).toBe("[00:00] Line 0\n[00:10] Line 1\n[00:20] Line 2");
    act(() => fake.send("summary-progress", { meeting_id: "m1", step: "chunk", index: 2, total: 3 }));
    act(() => fake.send("summary-progress", { meeting_id: "other", step: "final", index: 3, total: 3 }));
    expect(screen.getByText("Part 2 of 3")).toBeInTheDocument();
    stored = { status: "completed", data: sections("Ship it [1:05]") };
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    await screen.findByText("Ship it");
    expect(screen.getByText("Summary completed")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Jump to transcript at 1:05" })).toBeInTheDocument();
  });

  it("shows a first run's failure in the box and the notice", async () => {
    let stored: unknown = { status: "idle" };
    backend({ api_get_summary: () => stored });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await user.click(screen.getAllByRole("button", { name: /Generate Summary/ })[0]);
    stored = { status: "failed", error: "Connection refused by 127.0.0.1" };
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(await screen.findByRole("alert")).toHaveTextContent("Connection refused by 127.0.0.1");
    expect(await screen.findByText("Could not connect to LLM service. Please ensure Ollama or your configured LLM provider is running.")).toBeInTheDocument();
  });

  it("restores the previous summary when a regeneration fails, and when it is stopped", async () => {
    let stored: unknown = { status: "completed", data: sections("Old notes") };
    const fake = backend({ api_get_summary: () => stored });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await screen.findByText("Old notes");
    await user.click(screen.getByRole("button", { name: "Regenerate" }));
    await screen.findByText("Generating AI Summary...");
    stored = { status: "failed", error: "model crashed", data: sections("Old notes") };
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    await screen.findByText("Old notes");
    expect(await screen.findByText("model crashed. Your previous summary has been restored.")).toBeInTheDocument();

    stored = { status: "PENDING", data: sections("Old notes") };
    await user.click(screen.getByRole("button", { name: "Regenerate" }));
    await user.click(await screen.findByRole("button", { name: "Stop" }));
    expect(fake.commandNames()).toContain("api_cancel_summary");
    await screen.findByText("Old notes");
    expect(screen.getByText("Summary generation stopped")).toBeInTheDocument();
  });

  it("rereads the stored summary when a later poll answers idle, so the progress never stays", async () => {
    let stored: unknown = { status: "idle" };
    backend({ api_get_summary: () => stored });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await user.click(screen.getAllByRole("button", { name: /Generate Summary/ })[0]);
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(screen.getByText("Generating AI Summary...")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    await screen.findByText("No Summary Generated Yet");
  });

  it("begins no second run while a start is pending: every Generate control waits for it", async () => {
    const segments = deferred<unknown>();
    let stored: unknown = { status: "idle" };
    const fake = backend({
      api_get_summary: () => stored,
      // The start's fetch of all segments (limit 3) waits; the page's own pages do not.
      api_get_meeting_transcripts: (args) =>
        Number(args.limit) === 1
          ? { transcripts: [seg(0)], total_count: 3, has_more: true }
          : Number(args.limit) === 3
            ? segments.promise
            : { transcripts: [seg(0), seg(1), seg(2)], total_count: 3, has_more: false },
    });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await user.click(screen.getAllByRole("button", { name: /Generate Summary/ })[0]);
    const startFetches = () => fake.calls.filter((c) => c.cmd === "api_get_meeting_transcripts" && Number(c.args.limit) === 3);
    await waitFor(() => expect(startFetches()).toHaveLength(1));
    // The start waits for the transcript: a second click anywhere starts nothing.
    expect(screen.getByRole("button", { name: "Generate summary" })).toBeDisabled();
    expect(screen.getByRole("button", { name: /Generating\.\.\./ })).toBeDisabled();
    await user.click(screen.getByRole("textbox", { name: "Context" }));
    await user.keyboard("{Control>}{Enter}{/Control}");
    segments.resolve({ transcripts: [seg(0), seg(1), seg(2)], total_count: 3, has_more: false });
    await screen.findByText("Generating AI Summary...");
    expect(fake.commandNames().filter((name) => name === "api_process_transcript")).toHaveLength(1);
    stored = { status: "completed", data: { markdown: "Done" } };
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    await screen.findByText("Done");
    expect(fake.commandNames().filter((name) => name === "api_process_transcript")).toHaveLength(1);
  });

  it("shows the back end's text when it refuses a run because one is already going", async () => {
    const refusal = "A summary is already being generated for this meeting";
    backend({
      api_process_transcript: () => {
        throw refusal;
      },
    });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await user.click(screen.getAllByRole("button", { name: /Generate Summary/ })[0]);
    expect(await screen.findByRole("alert")).toHaveTextContent(refusal);
    expect(screen.getByText("Failed to generate summary")).toBeInTheDocument();
    expect(screen.queryByText("Unknown error")).toBeNull();
    // The controls are free again for a later try.
    expect(screen.getAllByRole("button", { name: /Generate Summary/ })[0]).toBeEnabled();
  });
});

describe("the summary context", () => {
  it("stores typed attendees 600 ms after the last key, once", async () => {
    const fake = backend();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await user.type(screen.getByRole("textbox", { name: "Attendees" }), "Ana");
    const stores = () => fake.calls.filter((c) => c.cmd === "api_save_summary_context").map((c) => c.args);
    expect(stores()).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(600));
    expect(stores()).toEqual([{ meetingId: "m1", attendees: "Ana", extraContext: "" }]);
    expect(screen.getByText("Ctrl+Enter to generate the summary with this")).toBeInTheDocument();
  });

  it("stores typed context at once when the page is left within 600 ms", async () => {
    const fake = backend();
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    loadPage("/meeting-details?id=m1", "meeting-details");
    const field = await screen.findByRole("textbox", { name: "Context" });
    await user.type(field, "Renewal");
    window.history.pushState(null, "", "/");
    window.dispatchEvent(new PopStateEvent("popstate"));
    await screen.findByRole("radiogroup", { name: "Color theme" }, { timeout: 10_000 });
    expect(fake.calls.filter((c) => c.cmd === "api_save_summary_context").map((c) => c.args)).toEqual([
      { meetingId: "m1", attendees: "", extraContext: "Renewal" },
    ]);
  });

  it("ignores a stored context that arrives after typing began", async () => {
    let answer!: (value: unknown) => void;
    const fake = backend({ api_get_summary_context: () => new Promise((resolve) => (answer = resolve)) });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await user.type(screen.getByRole("textbox", { name: "Attendees" }), "Bo");
    act(() => answer({ attendees: "Stored", extraContext: "Old", templateId: null }));
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(screen.getByRole("textbox", { name: "Attendees" })).toHaveValue("Bo");
    expect(fake.calls.filter((c) => c.cmd === "api_save_summary_context").at(-1)?.args).toEqual({ meetingId: "m1", attendees: "Bo", extraContext: "" });
  });

  it.each([
    ["the stored template beats the default", "sales", "standard_meeting", "sales"],
    ["an unknown stored id falls back to the default", "gone", "sales", "sales"],
    ["no stored id: the default", null, "sales", "sales"],
  ])("%s", async (_what, storedId, defaultId, selected) => {
    const fake = backend({
      api_get_summary_context: () => ({ attendees: "", extraContext: "", templateId: storedId }),
      api_get_summary_prompt_config: () => ({ defaultTemplateId: defaultId }),
    });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await act(() => vi.advanceTimersByTimeAsync(50));
    await user.click(screen.getAllByRole("button", { name: /Generate Summary/ })[0]);
    await waitFor(() => expect(fake.commandNames()).toContain("api_process_transcript"));
    expect(fake.calls.find((c) => c.cmd === "api_process_transcript")!.args.templateId).toBe(selected);
  });

  it("a pick beats the stored template", async () => {
    const fake = backend({ api_get_summary_context: () => ({ attendees: "", extraContext: "", templateId: "sales" }) });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    await user.click(await screen.findByRole("button", { name: "Template" }));
    await user.click(await screen.findByRole("menuitem", { name: /Standard/ }));
    expect(await screen.findByText('Using "Standard" template for summary generation')).toBeInTheDocument();
    await user.click(screen.getAllByRole("button", { name: /Generate Summary/ })[0]);
    await waitFor(() => expect(fake.commandNames()).toContain("api_process_transcript"));
    expect(fake.calls.find((c) => c.cmd === "api_process_transcript")!.args.templateId).toBe("standard_meeting");
  });
});

describe("the automatic summary after a recording", () => {
  it.each([
    ["a configured model", true, () => ({ provider: "openai", model: "gpt-x", whisperModel: "large-v3", ollamaEndpoint: null })],
    ["no model and Ollama without gemma3:1b", false, () => null],
  ])("with %s, the post-call dialog opens: %s", async (_what, opens, modelConfig) => {
    localStorage.setItem("isAutoSummary", "true");
    const fake = backend({ api_get_model_config: modelConfig, get_ollama_models: () => [{ name: "llama3" }] });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    loadPage("/meeting-details?id=m1&source=recording&promptSummary=1", "meeting-details");
    await screen.findByText("Transcript", { exact: false, selector: "h2" });
    await act(() => vi.advanceTimersByTimeAsync(100));
    if (!opens) {
      expect(screen.queryByRole("dialog", { name: "Who was on the call?" })).toBeNull();
      return;
    }
    const dialog = await screen.findByRole("dialog", { name: "Who was on the call?" });
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(screen.queryByRole("dialog", { name: "Who was on the call?" })).toBeNull();
    expect(fake.commandNames()).not.toContain("api_process_transcript");
  });

  it("stores gemma3:1b as the Ollama model when none is configured, then Generate Summary runs with the people", async () => {
    localStorage.setItem("isAutoSummary", "true");
    const fake = backend({
      api_get_model_config: () => null,
      get_ollama_models: () => [{ name: "gemma3:1b" }],
      api_save_model_config: () => null,
    });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    loadPage("/meeting-details?id=m1&source=recording&promptSummary=1", "meeting-details");
    const dialog = await screen.findByRole("dialog", { name: "Who was on the call?" });
    expect(fake.calls.find((c) => c.cmd === "api_save_model_config")?.args).toEqual({
      provider: "ollama",
      model: "gemma3:1b",
      whisperModel: "large-v3",
      ollamaEndpoint: null,
    });
    await user.type(within(dialog).getByRole("textbox", { name: /People on the call/ }), "  Ana, Bo  ");
    await user.click(within(dialog).getByRole("button", { name: "Generate Summary" }));
    await waitFor(() => expect(fake.commandNames()).toContain("api_process_transcript"));
    expect(fake.calls.find((c) => c.cmd === "api_process_transcript")!.args).toMatchObject({ model: "ollama", modelName: "gemma3:1b", attendees: "Ana, Bo" });
  });
});

describe("the page", () => {
  it("shows No meeting selected for the new-call placeholder", async () => {
    backend();
    loadPage("/meeting-details?id=intro-call", "meeting-details");
    expect(await screen.findByText("No meeting selected")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Go Back" })).toBeInTheDocument();
  });

  it("draws a legacy summary: action checklist and other sections, attendees in the header", async () => {
    backend({
      api_get_summary: () => ({
        status: "completed",
        data: {
          MeetingName: "Plan",
          attendees: { title: "Attendees", blocks: [{ id: "p", type: "bullet", content: "Ana Ruiz (Product) - Platform" }] },
          action_items: { title: "Action Items", blocks: [{ id: "a1", type: "bullet", content: "Send deck [0:20]" }] },
          risks: { title: "Risks", blocks: [{ id: "r1", type: "bullet", content: "Budget" }] },
        },
      }),
    });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await openMeeting();
    expect(await screen.findByText("Ana Ruiz")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: /Action Items/ })).toHaveTextContent("0/1");
    expect(screen.getByRole("heading", { name: "Risks" })).toBeInTheDocument();
    expect(screen.queryByRole("heading", { name: "Attendees" })).toBeNull();
    const box = screen.getByRole("checkbox", { name: "Send deck" });
    await user.click(box);
    expect(localStorage.getItem("vl:actionItemDone:m1")).toBe('{"a1":true}');
    await user.click(box);
    expect(localStorage.getItem("vl:actionItemDone:m1")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Jump to transcript at 0:20" }));
    expect(document.querySelector("#segment-s2")).toHaveAttribute("data-active", "true");
  });
});
