import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { navigate } from "wouter/use-browser-location";
import { RecordingStateProvider } from "@/state/RecordingStateContext";
import { NEW_CALL_PLACEHOLDER, type SidebarContextValue, SidebarProvider, useSidebar } from "@/state/SidebarProvider";
import { type Answerer, deferred, useFakeTransport } from "../support/fakeTransport";

const IDLE = { is_recording: false, is_paused: false, is_active: false, recording_duration: null, active_duration: null };

function backend(overrides: Record<string, Answerer> = {}) {
  return useFakeTransport({ get_recording_state: () => IDLE, api_get_meetings: () => [], ...overrides });
}

function mount(at = "/") {
  window.history.replaceState(null, "", at);
  const seen: { current: SidebarContextValue } = { current: null as never };
  function Probe() {
    seen.current = useSidebar();
    return null;
  }
  render(
    <RecordingStateProvider>
      <SidebarProvider>
        <Probe />
      </SidebarProvider>
    </RecordingStateProvider>,
  );
  return seen;
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 10));
  });
}

describe("the meeting list", () => {
  it("is asked once the address is set, reduced to id, title and time, and asked again on request", async () => {
    let title = "Standup";
    const fake = backend({
      api_get_meetings: () => [{ id: "m1", title, created_at: "2026-12-17T08:00:00+00:00", folder_path: "/x" }],
    });
    const sidebar = mount();
    await settle();
    expect(sidebar.current.serverAddress).toBe("http://localhost:5167");
    expect(sidebar.current.meetings).toEqual([{ id: "m1", title: "Standup", created_at: "2026-12-17T08:00:00+00:00" }]);
    title = "Planning";
    await act(() => sidebar.current.refetchMeetings());
    expect(sidebar.current.meetings[0].title).toBe("Planning");
    expect(fake.commandNames().filter((c) => c === "api_get_meetings")).toHaveLength(2);
  });

  it("stays empty when the list fails, and says so in the log", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    backend({
      api_get_meetings: () => {
        throw "database is locked";
      },
    });
    const sidebar = mount();
    await settle();
    expect(sidebar.current.meetings).toEqual([]);
    expect(log).toHaveBeenCalledWith("Error fetching meetings:", "database is locked");
    log.mockRestore();
  });

  it("on the first launch, lists nothing without an error line until the database is made", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    let made = false;
    const fake = backend({
      api_get_meetings: () => {
        if (!made) throw "state not managed for field `state` on command `api_get_meetings`. You must call `.manage()` before using this command";
        return [{ id: "m1", title: "Standup", created_at: "2026-12-17T08:00:00+00:00" }];
      },
    });
    const sidebar = mount();
    await settle();
    expect(sidebar.current.meetings).toEqual([]);
    expect(log).not.toHaveBeenCalled();
    made = true;
    act(() => fake.send("database-initialized", null));
    await settle();
    expect(sidebar.current.meetings.map((m) => m.id)).toEqual(["m1"]);
    log.mockRestore();
  });

  it("resets the current meeting whenever the route becomes /", async () => {
    backend();
    const sidebar = mount("/meeting-details?id=m1");
    await settle();
    act(() => sidebar.current.setCurrentMeeting({ id: "m1", title: "Standup" }));
    expect(sidebar.current.currentMeeting.id).toBe("m1");
    act(() => navigate("/"));
    expect(sidebar.current.currentMeeting).toEqual(NEW_CALL_PLACEHOLDER);
  });
});

describe("search", () => {
  it("clears the results for a blank query without asking", async () => {
    const fake = backend({ api_search_transcripts: () => [{ id: "m1", title: "A", matchContext: "x", timestamp: "t" }] });
    const sidebar = mount();
    await act(() => sidebar.current.searchTranscripts("budget"));
    expect(sidebar.current.searchResults).toHaveLength(1);
    await act(() => sidebar.current.searchTranscripts("  \t"));
    expect(sidebar.current.searchResults).toEqual([]);
    expect(fake.calls.filter((c) => c.cmd === "api_search_transcripts").map((c) => c.args)).toEqual([{ query: "budget" }]);
  });

  it("clears the results and logs when a search fails", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = false;
    backend({
      api_search_transcripts: () => {
        if (fail) throw "database is locked";
        return [{ id: "m1", title: "A", matchContext: "", timestamp: "" }];
      },
    });
    const sidebar = mount();
    await act(() => sidebar.current.searchTranscripts("a"));
    fail = true;
    await act(() => sidebar.current.searchTranscripts("b"));
    expect(sidebar.current.searchResults).toEqual([]);
    expect(sidebar.current.isSearching).toBe(false);
    expect(log).toHaveBeenCalledWith("Error searching transcripts:", "database is locked");
  });
});

// Searches whose answers come back when a test says, in any order: the first keystroke's
// query ("b") may answer long after the last one's ("budget").
describe("search answers out of order", () => {
  type Held = ReturnType<typeof deferred<unknown>>;
  const found = (id: string) => [{ id, title: id, matchContext: `…${id}…`, timestamp: "" }];

  async function heldSearches() {
    const held = new Map<string, Held>();
    const fake = backend({
      api_search_transcripts: ({ query }) => {
        const answer = deferred<unknown>();
        held.set(String(query), answer);
        return answer.promise;
      },
    });
    const sidebar = mount();
    await settle();
    const searches = new Map<string, Promise<void>>();
    const search = (...queries: string[]) =>
      act(() => {
        for (const query of queries) searches.set(query, sidebar.current.searchTranscripts(query));
      });
    // Settles the held answer of `query` and waits until its search has ended.
    const answer = async (query: string, give: (held: Held) => void) => {
      give(held.get(query)!);
      await act(() => searches.get(query)!);
    };
    return { fake, sidebar, search, answer, ids: () => sidebar.current.searchResults.map((r) => r.id) };
  }

  it("shows only the latest query's answer, however late the older ones come", async () => {
    const { fake, sidebar, search, answer, ids } = await heldSearches();
    search("b", "bu", "budget");
    // Still one request a keystroke.
    expect(fake.calls.filter((c) => c.cmd === "api_search_transcripts").map((c) => c.args.query)).toEqual(["b", "bu", "budget"]);
    await answer("budget", (held) => held.resolve(found("budget")));
    expect(ids()).toEqual(["budget"]);
    expect(sidebar.current.isSearching).toBe(false);
    await answer("bu", (held) => held.resolve(found("bu")));
    await answer("b", (held) => held.resolve(found("b")));
    expect(ids()).toEqual(["budget"]);
    expect(sidebar.current.isSearching).toBe(false);
  });

  it("keeps searching until the latest query answers, not an older one", async () => {
    const { sidebar, search, answer, ids } = await heldSearches();
    search("b", "budget");
    await answer("b", (held) => held.resolve(found("b")));
    expect(sidebar.current.isSearching).toBe(true);
    expect(ids()).toEqual([]);
    await answer("budget", (held) => held.resolve(found("budget")));
    expect(sidebar.current.isSearching).toBe(false);
    expect(ids()).toEqual(["budget"]);
  });

  it("lets an older query's failure neither log nor clear the latest results", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { sidebar, search, answer, ids } = await heldSearches();
    search("b", "budget");
    await answer("budget", (held) => held.resolve(found("budget")));
    await answer("b", (held) => held.reject("database is locked"));
    expect(ids()).toEqual(["budget"]);
    expect(sidebar.current.isSearching).toBe(false);
    expect(log).not.toHaveBeenCalled();
  });

  it("drops the answer of a search that was out when the box was cleared", async () => {
    const { sidebar, search, answer, ids } = await heldSearches();
    search("budget", "");
    expect(sidebar.current.isSearching).toBe(false);
    await answer("budget", (held) => held.resolve(found("budget")));
    expect(ids()).toEqual([]);
    expect(sidebar.current.isSearching).toBe(false);
  });
});

describe("starting a recording from the sidebar", () => {
  it("does nothing while a recording runs", async () => {
    backend({ get_recording_state: () => ({ ...IDLE, is_recording: true, is_active: true }) });
    const sidebar = mount("/settings");
    await settle();
    const raised = vi.fn();
    window.addEventListener("start-recording-from-sidebar", raised);
    act(() => sidebar.current.handleRecordingToggle());
    window.removeEventListener("start-recording-from-sidebar", raised);
    expect(window.location.pathname).toBe("/settings");
    expect(window.sessionStorage.getItem("autoStartRecording")).toBeNull();
    expect(raised).not.toHaveBeenCalled();
  });

  it("raises the window event on the recording page", async () => {
    backend();
    const sidebar = mount("/recording");
    await settle();
    const raised = vi.fn();
    window.addEventListener("start-recording-from-sidebar", raised);
    act(() => sidebar.current.handleRecordingToggle());
    window.removeEventListener("start-recording-from-sidebar", raised);
    expect(raised).toHaveBeenCalledTimes(1);
    expect(window.sessionStorage.getItem("autoStartRecording")).toBeNull();
  });

  it("elsewhere asks the recording page to start and goes there", async () => {
    backend();
    const sidebar = mount("/settings?tab=General");
    await settle();
    act(() => sidebar.current.handleRecordingToggle());
    expect(window.location.pathname).toBe("/recording");
    expect(window.sessionStorage.getItem("autoStartRecording")).toBe("true");
  });
});

describe("summary polls of the page", () => {
  it("all stop when the page goes away", async () => {
    vi.useFakeTimers();
    try {
      const fake = backend({ api_get_summary: () => ({ status: "PENDING" }) });
      window.history.replaceState(null, "", "/");
      let sidebar!: SidebarContextValue;
      function Probe() {
        sidebar = useSidebar();
        return null;
      }
      const view = render(
        <RecordingStateProvider>
          <SidebarProvider>
            <Probe />
          </SidebarProvider>
        </RecordingStateProvider>,
      );
      const updates: unknown[] = [];
      act(() => {
        sidebar.startSummaryPolling("a", "ignored", (u) => updates.push(u));
        sidebar.startSummaryPolling("b", null, (u) => updates.push(u));
      });
      await act(() => vi.advanceTimersByTimeAsync(5_000));
      expect(updates).toHaveLength(2);
      act(() => sidebar.stopSummaryPolling("a"));
      await act(() => vi.advanceTimersByTimeAsync(5_000));
      expect(updates).toHaveLength(3);
      view.unmount();
      await act(() => vi.advanceTimersByTimeAsync(20_000));
      expect(updates).toHaveLength(3);
      expect(fake.commandNames().filter((c) => c === "api_get_summary")).toHaveLength(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
