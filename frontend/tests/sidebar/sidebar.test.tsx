// The sidebar in the main window on a fake back end: the meeting list with its groups,
// search, rename and delete; the model and update banners; About; the beta switch; the
// collapsed rail.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { forgetUpdateCheckForTests } from "@/sidebar/updateCheck";
import { type Answerer, deferred } from "../support/fakeTransport";
import { useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const hoursAgo = (hours: number) => new Date(Date.now() - hours * 3_600_000).toISOString();

const MEETINGS = [
  { id: "m1", title: "Quarterly planning", created_at: hoursAgo(0) },
  { id: "m2", title: "Design review", created_at: new Date(new Date().setHours(0, 0, 0, 0) - 60_000).toISOString() },
  { id: "m3", title: "Vendor call", created_at: "" },
];

beforeEach(() => {
  forgetUpdateCheckForTests();
});

function backend(overrides: Record<string, Answerer> = {}) {
  let meetings = [...MEETINGS];
  return useMainWindowBackend({
    api_get_meetings: () => meetings,
    api_save_meeting_title: ({ meetingId, title }) => {
      meetings = meetings.map((m) => (m.id === meetingId ? { ...m, title: String(title) } : m));
      return null;
    },
    api_delete_meeting: ({ meetingId }) => {
      meetings = meetings.filter((m) => m.id !== meetingId);
      return null;
    },
    ...overrides,
  });
}

async function openSidebar(address = "/") {
  loadPage(address, address.startsWith("/settings") ? "settings" : address.startsWith("/meeting-details") ? "meeting-details" : "home");
  const sidebar = await waitFor(() => {
    const found = document.querySelector<HTMLElement>("[data-sidebar]");
    if (!found) throw new Error("no sidebar yet");
    return found;
  });
  return sidebar;
}

// The stand-in back end answers through promises alone, so one turn of the event loop
// runs everything an answer it has just given sets off.
async function afterAnswersDelivered() {
  await act(() => new Promise<void>((done) => setTimeout(done, 0)));
}

function entryTitles(): string[] {
  return [...document.querySelectorAll("[data-meeting-id] > button > span:first-child")].map((el) => el.textContent ?? "");
}

describe("the meeting list", () => {
  it("groups the meetings under Today, Yesterday and Earlier", async () => {
    backend();
    const sidebar = await openSidebar();
    await within(sidebar).findByText("Quarterly planning");
    const headings = [...sidebar.querySelectorAll("[data-meeting-list] h3")].map((h) => h.textContent);
    expect(headings).toEqual(["Today", "Yesterday", "Earlier"]);
    expect(within(within(sidebar).getByRole("region", { name: "Yesterday" })).getByText("Design review")).toBeInTheDocument();
    expect(within(within(sidebar).getByRole("region", { name: "Earlier" })).getByText("Vendor call")).toBeInTheDocument();
  });

  it("says so when there are no meetings", async () => {
    backend({ api_get_meetings: () => [] });
    const sidebar = await openSidebar();
    expect(await within(sidebar).findByText("No meetings yet. Start a recording to create one.")).toBeInTheDocument();
  });

  it("searches at each keystroke, shows the match, and restores the full list once cleared", async () => {
    const fake = backend({
      api_search_transcripts: ({ query }) =>
        String(query) === "bud" ? [{ id: "m3", title: "Vendor call", matchContext: "…the budget for Q1…", timestamp: "" }] : [],
    });
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await within(sidebar).findByText("Vendor call");
    const box = within(sidebar).getByRole("searchbox", { name: "Search meetings" });
    await user.type(box, "bud");
    expect(fake.calls.filter((c) => c.cmd === "api_search_transcripts").map((c) => c.args.query)).toEqual(["b", "bu", "bud"]);
    await waitFor(() => expect(entryTitles()).toEqual(["Vendor call"]));
    expect(within(sidebar).getByText("…the budget for Q1…").parentElement).toHaveTextContent("Match: …the budget for Q1…");

    await user.type(box, "zzz");
    expect(await within(sidebar).findByText("No meetings match your search.")).toBeInTheDocument();

    await user.click(within(sidebar).getByRole("button", { name: "Clear search" }));
    await waitFor(() => expect(entryTitles()).toEqual(["Quarterly planning", "Design review", "Vendor call"]));
    expect(within(sidebar).queryByText(/Match:/)).toBeNull();

    // Deleting the text by hand clears the results as well.
    await user.type(box, "bud");
    await within(sidebar).findByText(/Match:/);
    await user.clear(box);
    await waitFor(() => expect(entryTitles()).toHaveLength(3));
    expect(within(sidebar).queryByText(/Match:/)).toBeNull();
  });

  it("keeps the typed query's matches when the first keystroke's answer comes last", async () => {
    // "b" matches every meeting and answers only when the test says; every longer query
    // answers at once with the one budget meeting.
    const late = deferred<unknown>();
    const fake = backend({
      api_search_transcripts: ({ query }) =>
        String(query) === "b"
          ? late.promise
          : [{ id: "m1", title: "Quarterly planning", matchContext: "…the budget for next year…", timestamp: "" }],
    });
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await within(sidebar).findByText("Vendor call");
    await user.type(within(sidebar).getByRole("searchbox", { name: "Search meetings" }), "budget");
    expect(fake.calls.filter((c) => c.cmd === "api_search_transcripts")).toHaveLength(6);
    await waitFor(() => expect(entryTitles()).toEqual(["Quarterly planning"]));
    // The typed query has answered: the search is over, whatever older ones still run.
    expect(within(sidebar).queryByText("Searching…")).toBeNull();

    late.resolve(MEETINGS.map((m) => ({ id: m.id, title: m.title, matchContext: "…b…", timestamp: "" })));
    await afterAnswersDelivered();
    expect(entryTitles()).toEqual(["Quarterly planning"]);
    expect(within(sidebar).getByText("…the budget for next year…")).toBeInTheDocument();
    expect(within(sidebar).queryByText("…b…")).toBeNull();
    expect(within(sidebar).queryByText("Searching…")).toBeNull();
  });

  it("opens a meeting when its entry is chosen", async () => {
    backend();
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await user.click(await within(sidebar).findByText("Design review"));
    expect(window.location.pathname + window.location.search).toBe("/meeting-details?id=m2");
    expect(sidebar.querySelector('[data-meeting-id="m2"] > button')).toHaveAttribute("aria-current", "page");
  });
});

describe("renaming", () => {
  it("refuses a blank title and keeps the dialog, then saves a real one", async () => {
    const fake = backend();
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await within(sidebar).findByText("Vendor call");
    await user.click(within(sidebar.querySelector<HTMLElement>('[data-meeting-id="m3"]')!).getByRole("button", { name: "Edit meeting title" }));
    const dialog = await screen.findByRole("dialog", { name: "Edit Meeting Title" });
    const field = within(dialog).getByPlaceholderText("Enter meeting title");
    expect(field).toHaveValue("Vendor call");
    expect(field).toHaveFocus();

    await user.clear(field);
    await user.type(field, "   {Enter}");
    expect(await screen.findByText("Meeting title cannot be empty")).toBeInTheDocument();
    expect(screen.getByRole("dialog", { name: "Edit Meeting Title" })).toBeInTheDocument();
    expect(fake.commandNames()).not.toContain("api_save_meeting_title");

    await user.clear(field);
    await user.type(field, "  Supplier call  ");
    await user.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await screen.findByText("Meeting title updated successfully")).toBeInTheDocument();
    expect(fake.calls.find((c) => c.cmd === "api_save_meeting_title")?.args).toEqual({ meetingId: "m3", title: "Supplier call" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Edit Meeting Title" })).toBeNull());
    expect(entryTitles()).toContain("Supplier call");
  });

  it("keeps the dialog and the old title when the back end refuses", async () => {
    backend({
      api_save_meeting_title: () => {
        throw "Meeting not found";
      },
    });
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await within(sidebar).findByText("Vendor call");
    await user.click(within(sidebar.querySelector<HTMLElement>('[data-meeting-id="m3"]')!).getByRole("button", { name: "Edit meeting title" }));
    const field = await screen.findByPlaceholderText("Enter meeting title");
    await user.type(field, " 2{Enter}");
    expect(await screen.findByText("Failed to update meeting title")).toBeInTheDocument();
    expect(screen.getByText("Meeting not found")).toBeInTheDocument();
    expect(screen.getByRole("dialog", { name: "Edit Meeting Title" })).toBeInTheDocument();
    expect(entryTitles()).toContain("Vendor call");
  });

  it("closes on Escape without saving", async () => {
    const fake = backend();
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await within(sidebar).findByText("Vendor call");
    await user.click(within(sidebar.querySelector<HTMLElement>('[data-meeting-id="m3"]')!).getByRole("button", { name: "Edit meeting title" }));
    await screen.findByRole("dialog", { name: "Edit Meeting Title" });
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fake.commandNames()).not.toContain("api_save_meeting_title");
  });
});

describe("deleting", () => {
  it("asks first; deleting the open meeting goes home", async () => {
    const fake = backend();
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await user.click(await within(sidebar).findByText("Quarterly planning"));
    expect(window.location.pathname).toBe("/meeting-details");
    const entry = sidebar.querySelector<HTMLElement>('[data-meeting-id="m1"]')!;

    await user.click(within(entry).getByRole("button", { name: "Delete meeting" }));
    let modal = await screen.findByRole("alertdialog", { name: "Confirm Delete" });
    expect(modal).toHaveTextContent("Are you sure you want to delete this meeting? This action cannot be undone.");
    await user.click(within(modal).getByRole("button", { name: "Cancel" }));
    expect(fake.commandNames()).not.toContain("api_delete_meeting");

    await user.click(within(entry).getByRole("button", { name: "Delete meeting" }));
    modal = await screen.findByRole("alertdialog", { name: "Confirm Delete" });
    await user.click(within(modal).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Meeting deleted successfully")).toBeInTheDocument();
    expect(screen.getByText("All associated data has been removed")).toBeInTheDocument();
    expect(fake.calls.find((c) => c.cmd === "api_delete_meeting")?.args).toEqual({ meetingId: "m1" });
    expect(window.location.pathname).toBe("/");
    await waitFor(() => expect(entryTitles()).toEqual(["Design review", "Vendor call"]));
  });

  it("keeps the meeting and says why when the back end refuses", async () => {
    backend({
      api_delete_meeting: () => {
        throw "Failed to delete meeting: database is locked";
      },
    });
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await within(sidebar).findByText("Design review");
    await user.click(within(sidebar.querySelector<HTMLElement>('[data-meeting-id="m2"]')!).getByRole("button", { name: "Delete meeting" }));
    await user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Failed to delete meeting")).toBeInTheDocument();
    expect(screen.getByText("Failed to delete meeting: database is locked")).toBeInTheDocument();
    expect(entryTitles()).toContain("Design review");
  });
});

describe("banners", () => {
  it("shows the model banner while no speech model is ready, until a finished download validates", async () => {
    let ready = false;
    const fake = backend({
      parakeet_validate_model_ready: () => {
        if (!ready) throw "No Parakeet models available. Please download a model first.";
        return "parakeet-tdt-0.6b-v3-int8";
      },
    });
    const sidebar = await openSidebar();
    const banner = await within(sidebar).findByRole("link", { name: /Transcription model missing · Install/ });
    expect(banner).toHaveAttribute("href", "/settings?tab=Transcriptionmodels");
    ready = true;
    act(() => fake.send("parakeet-model-download-complete", { modelName: "parakeet-tdt-0.6b-v3-int8" }));
    await waitFor(() => expect(within(sidebar).queryByText(/Transcription model missing/)).toBeNull());
    expect(fake.commandNames().filter((c) => c === "parakeet_validate_model_ready")).toHaveLength(2);
  });

  it("shows the banner when the engine cannot even start", async () => {
    backend({
      parakeet_init: () => {
        throw "Command parakeet_init not found";
      },
    });
    const sidebar = await openSidebar();
    expect(await within(sidebar).findByText(/Transcription model missing/)).toBeInTheDocument();
  });

  it("announces an update, opens its page, and stays hidden for that version once dismissed", async () => {
    let version = "0.5.0";
    const fake = backend({ check_for_update: () => ({ version, url: `https://example.test/v${version}`, notes: null }) });
    const user = userEvent.setup();
    let sidebar = await openSidebar();
    const banner = await within(sidebar).findByText("Update · v0.5.0");
    await user.click(banner);
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "open_external_url")?.args).toEqual({ url: "https://example.test/v0.5.0" }));
    banner.closest<HTMLElement>("[role=button]")!.focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(fake.commandNames().filter((c) => c === "open_external_url")).toHaveLength(2));

    await user.click(within(sidebar).getByRole("button", { name: "Hide this update" }));
    expect(within(sidebar).queryByText("Update · v0.5.0")).toBeNull();
    expect(window.localStorage.getItem("vlr-update-dismissed-version")).toBe("0.5.0");

    // A new page load: the same version stays hidden, a newer one shows.
    const reload = async () => {
      document.body.innerHTML = "";
      forgetUpdateCheckForTests();
      return openSidebar();
    };
    sidebar = await reload();
    await waitFor(() => expect(fake.commandNames().filter((c) => c === "check_for_update")).toHaveLength(2));
    await within(sidebar).findByText("Home");
    expect(within(sidebar).queryByText(/Update · v/)).toBeNull();
    version = "0.5.1";
    sidebar = await reload();
    expect(await within(sidebar).findByText("Update · v0.5.1")).toBeInTheDocument();
  });

  it("asks for updates once per page load, shared with About, and a failed check shows nothing", async () => {
    const fake = backend({
      check_for_update: () => {
        throw "network down";
      },
    });
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await user.click(await within(sidebar).findByRole("button", { name: "About" }));
    await screen.findByText("Real-time notes and summaries that never leave your machine.");
    expect(fake.commandNames().filter((c) => c === "check_for_update")).toHaveLength(1);
    expect(screen.queryByText(/Update to v/)).toBeNull();
    expect(within(sidebar).queryByText(/Update · v/)).toBeNull();
  });
});

describe("About", () => {
  it("shows the version, the known update and what sets the program apart", async () => {
    const fake = backend({ check_for_update: () => ({ version: "0.5.0", url: "https://example.test/v0.5.0", notes: null }) });
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await user.click(await within(sidebar).findByRole("button", { name: "About Velmora" }));
    const dialog = await screen.findByRole("dialog", { name: "About Velmora" });
    await waitFor(() => expect(dialog.querySelector("[data-app-version]")).toHaveTextContent("v0.4.8"));
    for (const title of ["Privacy-first", "Use Any Model", "Cost-Smart", "Works everywhere"]) {
      expect(within(dialog).getByText(title)).toBeInTheDocument();
    }
    expect(within(dialog).getByText("Private local build")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Update to v0.5.0 available" }));
    await waitFor(() => expect(fake.commandNames()).toContain("open_external_url"));
  });

  it("shows 0.3.0 until the shell tells the version", async () => {
    backend({ "plugin:app|version": () => new Promise(() => {}) });
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await user.click(await within(sidebar).findByRole("button", { name: "About Velmora" }));
    const dialog = await screen.findByRole("dialog", { name: "About Velmora" });
    expect(dialog.querySelector("[data-app-version]")).toHaveTextContent("v0.3.0");
  });
});

describe("entries", () => {
  it("shows the import entry only while the beta switch is on", async () => {
    window.localStorage.setItem("betaFeatures", JSON.stringify({ importAndRetranscribe: false }));
    backend();
    let sidebar = await openSidebar();
    await within(sidebar).findByText("Home");
    expect(within(sidebar).queryByRole("button", { name: "Import audio file" })).toBeNull();
    await userEvent.click(within(sidebar).getByRole("button", { name: "Collapse sidebar" }));
    expect(within(sidebar).queryByRole("button", { name: "Import Audio" })).toBeNull();

    document.body.innerHTML = "";
    window.localStorage.setItem("betaFeatures", JSON.stringify({ importAndRetranscribe: true }));
    sidebar = await openSidebar();
    expect(await within(sidebar).findByRole("button", { name: "Import audio file" })).toBeInTheDocument();
  });

  it("collapses to a rail without the banners and expands again", async () => {
    backend({
      parakeet_validate_model_ready: () => {
        throw "No model";
      },
    });
    const user = userEvent.setup();
    const sidebar = await openSidebar("/settings");
    await within(sidebar).findByText(/Transcription model missing/);
    expect(within(sidebar).getByRole("link", { name: "Settings" })).toHaveAttribute("aria-current", "page");
    await user.click(within(sidebar).getByRole("button", { name: "Collapse sidebar" }));
    expect(sidebar).toHaveAttribute("data-collapsed", "true");
    expect(sidebar.style.width).toBe("56px");
    expect(within(sidebar).queryByText(/Transcription model missing/)).toBeNull();
    expect(within(sidebar).queryByRole("searchbox")).toBeNull();
    expect(within(sidebar).getByRole("link", { name: "Settings" })).toHaveAttribute("aria-current", "page");
    await user.click(within(sidebar).getByRole("button", { name: "Meeting Notes" }));
    expect(sidebar).toHaveAttribute("data-collapsed", "false");
    expect(sidebar.style.width).toBe("264px");
  });

  it("starts a recording from the sidebar, and not while one runs", async () => {
    backend();
    const user = userEvent.setup();
    const sidebar = await openSidebar();
    await user.click(await within(sidebar).findByRole("button", { name: "Start recording" }));
    expect(window.location.pathname).toBe("/recording");
    expect(window.sessionStorage.getItem("autoStartRecording")).toBe("true");

    document.body.innerHTML = "";
    const fake = backend({
      get_recording_state: () => ({ is_recording: true, is_paused: false, is_active: true, recording_duration: 5, active_duration: 5 }),
    });
    const again = await openSidebar("/");
    expect(await within(again).findByRole("button", { name: "Recording in progress…" })).toBeDisabled();
    // A stop begun anywhere: the back end still records until the recording is finalised.
    act(() => fake.send("recording-shutdown-progress", { stage: "stopping_audio", message: "Stopping audio capture...", progress: 20 }));
    expect(await within(again).findByRole("button", { name: "Saving recording…" })).toBeDisabled();
    act(() => fake.send("recording-stopped", {}));
    expect(await within(again).findByRole("button", { name: "Start recording" })).toBeEnabled();
  });
});

vi.setConfig({ testTimeout: 30_000 });
