// The meeting page's own hooks on a fake back end: when a run asked for replaces a summary
// only after the edits question (and what each answer does), the toolbar's Ollama check
// ahead of a run, and the jumps from the summary into the transcript.
import { act, renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TranscriptLine } from "@/bridge/records";
import { type ConfirmRequest, registerConfirmHost } from "@/confirm/confirmDialog";
import { useMeetingSummary } from "@/pages/meeting-details/useMeetingSummary";
import { useTranscriptJumps } from "@/pages/meeting-details/useTranscriptJumps";
import type { ModelConfig } from "@/state/modelConfig";
import type { DocumentViewHandle } from "@/summary/SummaryDocumentView";
import { type Answerer, useFakeTransport } from "../support/fakeTransport";

const seg = (n: number): TranscriptLine => ({
  id: `s${n}`,
  text: `Line ${n}`,
  timestamp: "",
  audio_start_time: n * 10,
  audio_end_time: n * 10 + 5,
  duration: 5,
});

const OPENAI: ModelConfig = { provider: "openai", model: "gpt-x", whisperModel: "large-v3", ollamaEndpoint: null };
const OLLAMA: ModelConfig = { provider: "ollama", model: "gemma3:1b", whisperModel: "large-v3", ollamaEndpoint: null };

function summaryBackend(stored: unknown, overrides: Record<string, Answerer> = {}) {
  return useFakeTransport({
    api_get_summary: () => stored,
    api_get_meeting_transcripts: (args) =>
      Number(args.limit) === 1
        ? { transcripts: [seg(0)], total_count: 2, has_more: true }
        : { transcripts: [seg(0), seg(1)], total_count: 2, has_more: false },
    api_get_summary_context: () => ({ attendees: "", extraContext: "", templateId: null }),
    api_save_summary_context: () => null,
    api_list_templates: () => [{ id: "standard_meeting", name: "Standard", description: "" }],
    api_get_summary_prompt_config: () => ({ defaultTemplateId: null }),
    api_process_transcript: () => ({ process_id: "p1" }),
    get_ollama_models: () => [{ name: "gemma3:1b" }],
    ...overrides,
  });
}

// The window's confirmation dialog, answered by the test.
function confirmHost() {
  const asked: ConfirmRequest[] = [];
  const unregister = registerConfirmHost((request) => {
    if (request) asked.push(request);
  });
  return { asked, unregister };
}

async function renderSummary(modelConfig: ModelConfig) {
  const startPolling = vi.fn();
  const hook = renderHook(() =>
    useMeetingSummary({
      meetingId: "m1",
      contentShown: true,
      modelConfig,
      renamed: () => {},
      refetchMeetings: async () => {},
      startPolling,
      stopPolling: () => {},
    }),
  );
  await waitFor(() => expect(hook.result.current.run.summaryLoaded).toBe(true));
  return { ...hook, startPolling };
}

const view = (unsaved: boolean): DocumentViewHandle => ({
  saveEdits: async () => true,
  markdown: () => "",
  hasUnsavedEdits: () => unsaved,
});

let host: ReturnType<typeof confirmHost> | null = null;
afterEach(() => {
  host?.unregister();
  host = null;
  vi.useRealTimers();
});

describe("asking for a summary run", () => {
  const generated = { status: "completed", data: { markdown: "Notes" } };
  const keptAsBlocks = { status: "completed", data: { markdown: "Notes", summary_json: [] } };
  const cases: { name: string; stored: unknown; edited?: boolean; unsaved?: boolean; asks: boolean }[] = [
    { name: "no summary yet", stored: { status: "idle" }, asks: false },
    { name: "a generated summary as it came", stored: generated, asks: false },
    { name: "a summary whose edits were stored (kept as blocks)", stored: keptAsBlocks, asks: true },
    { name: "a summary with edits the document reported", stored: generated, edited: true, asks: true },
    { name: "a summary with typed edits not yet reported", stored: generated, unsaved: true, asks: true },
  ];

  for (const c of cases) {
    for (const answer of c.asks ? [true, false] : [true]) {
      it(`${c.name}: ${c.asks ? `asks first, and ${answer ? "Regenerate runs" : "Keep my edits runs nothing"}` : "runs at once"}`, async () => {
        const fake = summaryBackend(c.stored);
        host = confirmHost();
        const { result, startPolling } = await renderSummary(OPENAI);
        if (c.edited) act(() => result.current.setDocEdited(true));
        result.current.view.current = view(!!c.unsaved);

        let request!: Promise<void>;
        act(() => {
          request = result.current.requestGenerate(false);
        });
        if (c.asks) {
          await waitFor(() => expect(host!.asked).toHaveLength(1));
          expect(host!.asked[0].options).toMatchObject({
            title: "Replace your edits?",
            cancelLabel: "Keep my edits",
            confirmLabel: "Regenerate",
          });
          expect(fake.commandNames()).not.toContain("api_process_transcript");
          act(() => host!.asked[0].settle(answer));
        }
        await act(() => request);
        const runs = fake.calls.filter((call) => call.cmd === "api_process_transcript");
        expect(runs).toHaveLength(answer ? 1 : 0);
        expect(startPolling).toHaveBeenCalledTimes(answer ? 1 : 0);
        if (!c.asks) expect(host!.asked).toHaveLength(0);
        const sent = { meetingId: "m1", model: "openai", modelName: "gpt-x", templateId: "standard_meeting" };
        if (answer) expect(runs[0].args).toMatchObject(sent);
      });
    }
  }

  it("from the toolbar with Ollama: checks its models first, and with none opens Model Settings and runs nothing", async () => {
    const fake = summaryBackend({ status: "idle" }, { get_ollama_models: () => [] });
    host = confirmHost();
    const { result } = await renderSummary(OLLAMA);
    await act(() => result.current.toolbar.onGenerate());
    expect(fake.commandNames().filter((name) => name === "get_ollama_models")).toHaveLength(1);
    expect(fake.commandNames()).not.toContain("api_process_transcript");
    // The run's own steps never began: no transcript was fetched for it.
    expect(fake.calls.filter((call) => call.cmd === "api_get_meeting_transcripts")).toHaveLength(0);
    expect(result.current.settingsOpen).toBe(true);
  });

  it("from the toolbar with Ollama models listed: the run goes on (and makes its own check); from the panel only the run's check", async () => {
    const fake = summaryBackend({ status: "idle" });
    host = confirmHost();
    const { result } = await renderSummary(OLLAMA);
    await act(() => result.current.toolbar.onGenerate());
    expect(fake.commandNames().filter((name) => name === "get_ollama_models")).toHaveLength(2);
    expect(fake.commandNames().filter((name) => name === "api_process_transcript")).toHaveLength(1);
    expect(result.current.settingsOpen).toBe(false);

    const panel = summaryBackend({ status: "idle" });
    const second = await renderSummary(OLLAMA);
    await act(() => second.result.current.generateFromPanel());
    expect(panel.commandNames().filter((name) => name === "get_ollama_models")).toHaveLength(1);
    expect(panel.commandNames().filter((name) => name === "api_process_transcript")).toHaveLength(1);
  });
});

describe("jumps into the transcript", () => {
  const segments = [seg(1), seg(2), seg(3)]; // starting at 10, 20 and 30 s

  function renderJumps(rows: readonly TranscriptLine[] = segments) {
    const seek = vi.fn();
    const hook = renderHook(({ list }) => useTranscriptJumps(list, { seek }), { initialProps: { list: rows } });
    return { ...hook, seek };
  }

  it.each([
    [25, "s2"],
    [30, "s3"],
    [999, "s3"],
    [3, "s1"], // before the first segment: the first
  ])("a jump to %s s makes %s the active row and moves the player there without playing", (seconds, row) => {
    vi.useFakeTimers();
    const { result, seek } = renderJumps();
    act(() => result.current.jumpTo(seconds));
    expect(seek).toHaveBeenCalledWith(seconds, false);
    // The row is set on the next turn, after the list saw none active.
    expect(result.current.activeSegment).toBeNull();
    act(() => vi.runAllTimers());
    expect(result.current.activeSegment).toBe(row);
  });

  it("shows the hidden transcript panel, and a second jump to the active row clears it before setting it again", () => {
    vi.useFakeTimers();
    const { result } = renderJumps();
    act(() => result.current.setPanelShown(false));
    expect(result.current.panelShown).toBe(false);
    act(() => result.current.jumpTo(20));
    expect(result.current.panelShown).toBe(true);
    act(() => vi.runAllTimers());
    expect(result.current.activeSegment).toBe("s2");

    act(() => result.current.jumpTo(21));
    expect(result.current.activeSegment).toBeNull();
    act(() => vi.runAllTimers());
    expect(result.current.activeSegment).toBe("s2");
  });

  it("keeps only the last of quick jumps, moves only the player without segments, and leaves no timer behind", () => {
    vi.useFakeTimers();
    const { result, rerender, unmount, seek } = renderJumps();
    act(() => {
      result.current.jumpTo(10);
      result.current.jumpTo(30);
    });
    expect(vi.getTimerCount()).toBe(1);
    act(() => vi.runAllTimers());
    expect(result.current.activeSegment).toBe("s3");

    act(() => result.current.clearActive());
    expect(result.current.activeSegment).toBeNull();
    rerender({ list: [] });
    act(() => result.current.jumpTo(5));
    expect(seek).toHaveBeenLastCalledWith(5, false);
    expect(vi.getTimerCount()).toBe(0);

    rerender({ list: segments });
    act(() => result.current.jumpTo(20));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
