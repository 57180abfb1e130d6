// The onboarding flow in the main window on a fake back end: the start-up checks and the
// database set-up, resuming, saving a second after each change, the downloads step with
// its cards, retries, file installation and skip, and the permissions step.
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { OFFLINE_MODEL_FILES_URL } from "@/config";
import { pageReload } from "@/lib/pageReload";
import { MICROPHONE_SETTINGS_TEXT, SYSTEM_AUDIO_SETTINGS_TEXT } from "@/onboarding/steps/PermissionsStep";
import { type Answerer, deferred } from "../support/fakeTransport";
import { RECOMMENDATION, useMainWindowBackend } from "../support/mainWindow";
import { loadPage } from "../support/page";

const V3 = "parakeet-tdt-0.6b-v3-int8";

afterEach(() => {
  vi.useRealTimers();
});

function stored(step: number, completed = false) {
  return {
    version: "1.0",
    completed,
    current_step: step,
    model_status: { parakeet: "downloaded", summary: "downloaded" },
    last_updated: "2026-12-01T10:00:00Z",
  };
}

// A back end on a first launch (no status, no database, no models) unless overridden.
function backend(overrides: Record<string, Answerer> = {}) {
  return useMainWindowBackend({
    get_onboarding_status: () => null,
    check_first_launch: () => true,
    check_default_legacy_database: () => null,
    initialize_fresh_database: () => null,
    import_and_initialize_database: () => null,
    save_onboarding_status_cmd: () => null,
    complete_onboarding: () => null,
    onboarding_skip_models: () => null,
    parakeet_has_available_models: () => false,
    builtin_ai_get_available_summary_model: () => null,
    builtin_ai_get_model_info: ({ modelName }) => ({
      name: modelName,
      display_name: "Gemma 4 E2B",
      status: { type: "not_downloaded" },
      path: "",
      size_mb: 1536,
      context_size: 32768,
      description: "",
      gguf_file: "x.gguf",
    }),
    model_artifact_files: ({ modelName }) =>
      modelName === V3
        ? [{ filename: "encoder-model.int8.onnx", size_bytes: 652183999, url: "" }]
        : [{ filename: "gemma.gguf", size_bytes: 1610612736, url: "" }],
    parakeet_download_model: () => new Promise(() => {}),
    builtin_ai_download_model: () => new Promise(() => {}),
    parakeet_retry_download: () => null,
    parakeet_cancel_download: () => null,
    builtin_ai_cancel_download: () => null,
    parakeet_import_model_files: () => null,
    builtin_ai_import_model_file: () => false,
    trigger_microphone_permission: () => true,
    trigger_system_audio_permission_command: () => true,
    ...overrides,
  });
}

const count = (fake: { commandNames(): string[] }, cmd: string) => fake.commandNames().filter((c) => c === cmd).length;
const speechCard = () => document.querySelector<HTMLElement>('[data-card="Transcription Engine"]')!;
const summaryCard = () => document.querySelector<HTMLElement>('[data-card="Summary Engine"]')!;

describe("start-up", () => {
  it("shows the welcome step on a first launch and creates a fresh database", async () => {
    const fake = backend();
    loadPage("/");
    expect(await screen.findByRole("heading", { name: "Welcome to Velmora" })).toBeInTheDocument();
    expect(screen.getByText("Takes less than 3 minutes")).toBeInTheDocument();
    await waitFor(() => expect(count(fake, "initialize_fresh_database")).toBe(1));
    expect(fake.commandNames()).not.toContain("import_and_initialize_database");
    // Both checks ask on their own.
    expect(count(fake, "check_first_launch")).toBe(2);
  });

  it("imports an earlier version's database, and makes a fresh one when that import fails", async () => {
    let fake = backend({ check_default_legacy_database: () => "/data/meeting_minutes.db" });
    loadPage("/");
    await waitFor(() => expect(fake.calls.find((c) => c.cmd === "import_and_initialize_database")?.args).toEqual({ legacyDbPath: "/data/meeting_minutes.db" }));
    expect(fake.commandNames()).not.toContain("initialize_fresh_database");

    document.body.innerHTML = "";
    fake = backend({
      check_default_legacy_database: () => "/data/meeting_minutes.db",
      import_and_initialize_database: () => {
        throw "Failed to import database: file is not a database";
      },
    });
    loadPage("/");
    await waitFor(() => expect(count(fake, "initialize_fresh_database")).toBe(1));
  });

  it("leaves an existing database alone", async () => {
    const fake = backend({ check_first_launch: () => false });
    loadPage("/");
    await screen.findByRole("heading", { name: "Welcome to Velmora" });
    await waitFor(() => expect(count(fake, "check_first_launch")).toBe(2));
    expect(fake.commandNames()).not.toContain("initialize_fresh_database");
    expect(fake.commandNames()).not.toContain("check_default_legacy_database");
  });

  it("resumes a stored step 7 at the downloads, with the installed flags from the back end's own checks", async () => {
    const fake = backend({
      get_onboarding_status: () => stored(7),
      parakeet_has_available_models: () => true,
      builtin_ai_get_available_summary_model: () => "gemma4:e2b",
    });
    loadPage("/");
    expect(await screen.findByRole("heading", { name: "Getting things ready" })).toBeInTheDocument();
    // Both installed: no download starts and both cards are complete.
    await waitFor(() => expect(speechCard().dataset.status).toBe("completed"));
    expect(summaryCard().dataset.status).toBe("completed");
    expect(within(speechCard()).getByText("100%")).toBeInTheDocument();
    expect(within(summaryCard()).getByText("100%")).toBeInTheDocument();
    expect(within(summaryCard()).getByText("~1.5 GB")).toBeInTheDocument();
    expect(fake.commandNames()).not.toContain("parakeet_download_model");
    expect(fake.commandNames()).not.toContain("builtin_ai_download_model");
    expect(screen.getByRole("button", { name: "Continue" })).toBeEnabled();
  });

  it("takes the flags from the checks even when the stored status says downloaded", async () => {
    backend({ get_onboarding_status: () => stored(3) });
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    await waitFor(() => expect(speechCard().dataset.status).toBe("downloading"));
    expect(screen.getByRole("button", { name: "Waiting for the Transcription Engine" })).toBeDisabled();
  });
});

describe("saving the progress", () => {
  it("saves a second after the last change, and only once for quick changes", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date("2026-12-17T09:00:00Z"));
    const fake = backend();
    loadPage("/");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(screen.getByRole("heading", { name: "Welcome to Velmora" })).toBeInTheDocument();
    // The load itself counts as a change.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(fake.calls.filter((c) => c.cmd === "save_onboarding_status_cmd").map((c) => c.args)).toEqual([
      {
        status: {
          version: "1.0",
          completed: false,
          current_step: 1,
          model_status: { parakeet: "not_downloaded", summary: "not_downloaded" },
          last_updated: "2026-12-17T09:00:01.050Z",
        },
      },
    ]);

    act(() => screen.getByRole("button", { name: "Get Started" }).click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600);
    });
    act(() => screen.getByRole("button", { name: "Let's Go" }).click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(999);
    });
    expect(count(fake, "save_onboarding_status_cmd")).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    const saves = fake.calls.filter((c) => c.cmd === "save_onboarding_status_cmd");
    expect(saves).toHaveLength(2);
    expect((saves[1].args.status as { current_step: number }).current_step).toBe(3);
  });

  it("saves nothing once onboarding is completed", async () => {
    const fake = backend({ get_onboarding_status: () => stored(4, true) });
    loadPage("/");
    await screen.findByRole("navigation", { name: "Main" });
    await new Promise((resolve) => setTimeout(resolve, 1_300));
    expect(fake.commandNames()).not.toContain("save_onboarding_status_cmd");
  });
});

describe("the overview", () => {
  it("shows the system and the recommended summary model", async () => {
    backend({ get_onboarding_status: () => stored(2) });
    loadPage("/");
    await screen.findByRole("heading", { name: "Setup Overview" });
    expect(await screen.findByText("Your system: Linux · 16 GB RAM")).toBeInTheDocument();
    expect(screen.getByText(`${RECOMMENDATION.reason}.`)).toBeInTheDocument();
    expect(screen.getByText("Recommended summary model:", { exact: false })).toHaveTextContent(
      "Recommended summary model: Gemma 4 E2B (~1.5 GB download)",
    );
    expect(screen.getByText("Download Transcription Engine").parentElement?.textContent).toBe("Step 1 :  Download Transcription Engine");
  });

  it("leaves the card out when the recommendation fails", async () => {
    backend({
      get_onboarding_status: () => stored(2),
      builtin_ai_get_recommended_model: () => {
        throw "Command builtin_ai_get_recommended_model not found";
      },
    });
    loadPage("/");
    await screen.findByRole("button", { name: "Let's Go" });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(document.querySelector("[data-recommendation]")).toBeNull();
  });
});

describe("the downloads step", () => {
  it("starts the speech download at once and the summary download three seconds later", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const fake = backend({ get_onboarding_status: () => stored(3) });
    loadPage("/");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(50);
    });
    expect(fake.calls.filter((c) => c.cmd === "parakeet_download_model").map((c) => c.args)).toEqual([{ modelName: V3 }]);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2_900);
    });
    expect(fake.commandNames()).not.toContain("builtin_ai_download_model");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(fake.calls.filter((c) => c.cmd === "builtin_ai_download_model").map((c) => c.args)).toEqual([{ modelName: "gemma4:e2b" }]);
  });

  it("moves the cards with the events; a gemma3:1b event moves the summary card while gemma4:e2b is selected", async () => {
    const fake = backend({ get_onboarding_status: () => stored(3) });
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    await waitFor(() => expect(speechCard().dataset.status).toBe("downloading"));

    act(() =>
      fake.send("parakeet-model-download-progress", {
        modelName: V3,
        progress: 25,
        downloaded_bytes: 1,
        total_bytes: 4,
        downloaded_mb: 160.04,
        total_mb: 640.2,
        speed_mbps: 12.34,
        status: "downloading",
      }),
    );
    expect(speechCard()).toHaveTextContent("160.0 MB / 640.2 MB · 12.3 MB/s");
    expect(within(speechCard()).getByText("25%")).toBeInTheDocument();
    // Another model's event changes nothing here.
    act(() => fake.send("parakeet-model-download-progress", { modelName: "parakeet-tdt-0.6b-v2-int8", progress: 90 }));
    expect(within(speechCard()).getByText("25%")).toBeInTheDocument();

    act(() => fake.send("builtin-ai-download-progress", { model: "gemma3:1b", progress: 40, downloaded_mb: 300, total_mb: 750, speed_mbps: 0, status: "downloading" }));
    expect(within(summaryCard()).getByText("40%")).toBeInTheDocument();
    expect(summaryCard()).toHaveTextContent("300.0 MB / 750.0 MB");
    expect(summaryCard()).not.toHaveTextContent("MB/s");
    act(() => fake.send("builtin-ai-download-progress", { model: "llama3.2", progress: 90, status: "downloading" }));
    expect(within(summaryCard()).getByText("40%")).toBeInTheDocument();

    // The speech model done: "Continue", and the note while the summary model goes on.
    act(() => fake.send("parakeet-model-download-complete", { modelName: V3 }));
    expect(speechCard().dataset.status).toBe("completed");
    expect(await screen.findByText("You can continue while this finishes")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Continue" })).toBeEnabled();
  });

  it("shows a failure with Try Again, which retries once per two seconds", async () => {
    let now = 1_000_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    const retry = deferred<null>();
    const fake = backend({ get_onboarding_status: () => stored(3), parakeet_retry_download: () => retry.promise });
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    act(() => fake.send("parakeet-model-download-error", { modelName: V3, error: "Failed to connect to 127.0.0.1 port 9: Connection refused" }));
    expect(within(speechCard()).getByText("Failed")).toBeInTheDocument();
    expect(within(speechCard()).getByText("Download Error")).toBeInTheDocument();
    expect(within(speechCard()).getByText("Failed to connect to 127.0.0.1 port 9: Connection refused")).toBeInTheDocument();
    // Nothing is on its way: the main button no longer waits for the model, it retries.
    expect(screen.queryByRole("button", { name: "Waiting for the Transcription Engine" })).toBeNull();
    expect(screen.getByRole("button", { name: "Retry the download" })).toBeEnabled();

    await user.click(screen.getByRole("button", { name: "Retry the download" }));
    expect(speechCard().dataset.status).toBe("waiting");
    expect(screen.getByRole("button", { name: "Waiting for the Transcription Engine" })).toBeDisabled();
    expect(within(speechCard()).getByText("Waiting...")).toBeInTheDocument();
    await act(async () => retry.resolve(null));
    expect(fake.calls.filter((c) => c.cmd === "parakeet_retry_download").map((c) => c.args)).toEqual([{ modelName: V3 }]);

    // Failing again: a second Try Again within two seconds of the first settling is ignored.
    act(() => fake.send("parakeet-model-download-error", { modelName: V3, error: "refused again" }));
    now += 1_999;
    await user.click(within(speechCard()).getByRole("button", { name: "Try Again" }));
    expect(count(fake, "parakeet_retry_download")).toBe(1);
    now += 2;
    await user.click(within(speechCard()).getByRole("button", { name: "Try Again" }));
    await waitFor(() => expect(count(fake, "parakeet_retry_download")).toBe(2));
  });

  it("says so when a retry fails", async () => {
    const fake = backend({
      get_onboarding_status: () => stored(3),
      parakeet_retry_download: () => {
        throw "Download already in progress for model: parakeet-tdt-0.6b-v3-int8";
      },
    });
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    act(() => fake.send("parakeet-model-download-error", { modelName: V3, error: "refused" }));
    await user.click(within(speechCard()).getByRole("button", { name: "Try Again" }));
    expect(await screen.findByText("Download retry failed")).toBeInTheDocument();
    expect(screen.getByText("Please check your connection and try again.")).toBeInTheDocument();
    expect(within(speechCard()).getByText("Download already in progress for model: parakeet-tdt-0.6b-v3-int8")).toBeInTheDocument();
  });

  it("retries the summary model with its own notice on failure", async () => {
    let fail = false;
    const fake = backend({
      get_onboarding_status: () => stored(3),
      builtin_ai_download_model: () => {
        if (fail) throw "model 'gemma4:e2b' is absent from the manifest";
        return new Promise(() => {});
      },
    });
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    act(() => fake.send("builtin-ai-download-progress", { model: "gemma4:e2b", progress: 0, status: "error", error: "disk full" }));
    expect(within(summaryCard()).getByText("disk full")).toBeInTheDocument();
    fail = true;
    await user.click(within(summaryCard()).getByRole("button", { name: "Try Again" }));
    expect(await screen.findByText("Summary model download retry failed")).toBeInTheDocument();
    expect(within(summaryCard()).getByText("model 'gemma4:e2b' is absent from the manifest")).toBeInTheDocument();
  });

  it("installs from files: a closed dialog changes nothing; installed files mark the model", async () => {
    let installed = false;
    const fake = backend({
      get_onboarding_status: () => stored(3),
      parakeet_has_available_models: () => installed,
    });
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    await user.click(screen.getByRole("button", { name: "No internet? Install from files" }));
    const panel = document.querySelector<HTMLElement>("[data-offline-panel]")!;
    expect(await within(panel).findByText("encoder-model.int8.onnx, 652,183,999 bytes")).toBeInTheDocument();
    expect(within(panel).getByText("gemma.gguf, 1,610,612,736 bytes")).toBeInTheDocument();
    expect(panel).toHaveTextContent(OFFLINE_MODEL_FILES_URL);

    await user.click(within(panel).getByRole("button", { name: "Choose model files" }));
    await waitFor(() => expect(within(panel).getByRole("button", { name: "Choose model files" })).toBeEnabled());
    expect(fake.commandNames()).toContain("parakeet_cancel_download");
    expect(fake.commandNames()).not.toContain("builtin_ai_import_model_file");
    expect(speechCard().dataset.status).not.toBe("completed");
    expect(screen.queryByRole("alert")).toBeNull();

    installed = true;
    await user.click(within(panel).getByRole("button", { name: "Choose model files" }));
    await waitFor(() => expect(speechCard().dataset.status).toBe("completed"));
    // The summary model's dialog was closed: it stays as it was.
    expect(fake.calls.filter((c) => c.cmd === "builtin_ai_import_model_file").map((c) => c.args)).toEqual([{ modelName: "gemma4:e2b" }]);
    expect(summaryCard().dataset.status).not.toBe("completed");
  });

  it("shows a failing installation in the error line", async () => {
    backend({
      get_onboarding_status: () => stored(3),
      parakeet_import_model_files: () => {
        throw "Missing files: vocab.txt";
      },
    });
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    await user.click(screen.getByRole("button", { name: "No internet? Install from files" }));
    await user.click(screen.getByRole("button", { name: "Choose model files" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Missing files: vocab.txt");
  });

  it("skips to the permissions, or shows why it cannot", async () => {
    let refuse = true;
    const fake = backend({
      get_onboarding_status: () => stored(3),
      onboarding_skip_models: () => {
        if (refuse) throw "Failed to save onboarding status: disk full";
        return null;
      },
    });
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    await user.click(screen.getByRole("button", { name: "Skip for now" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Failed to save onboarding status: disk full");
    refuse = false;
    await user.click(screen.getByRole("button", { name: "Skip for now" }));
    expect(await screen.findByRole("heading", { name: "Grant Permissions" })).toBeInTheDocument();
    expect(count(fake, "onboarding_skip_models")).toBe(2);
  });

  it("continues while the summary model still downloads, saying the downloads go on", async () => {
    const fake = backend({ get_onboarding_status: () => stored(3) });
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Getting things ready" });
    act(() => fake.send("parakeet-model-download-progress", { modelName: V3, progress: 100, status: "completed" }));
    await user.click(await screen.findByRole("button", { name: "Continue" }));
    expect(await screen.findByText("Downloads will continue in the background")).toBeInTheDocument();
    expect(await screen.findByRole("heading", { name: "Grant Permissions" })).toBeInTheDocument();
  });
});

describe("the permissions step", () => {
  it("keeps Finish Setup disabled until both rows are granted; a denied row points to the sound settings", async () => {
    let micGranted = false;
    const fake = backend({ get_onboarding_status: () => stored(4), trigger_microphone_permission: () => micGranted });
    const reload = vi.spyOn(pageReload, "reload").mockImplementation(() => {});
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Grant Permissions" });
    const finish = screen.getByRole("button", { name: "Finish Setup" });
    expect(finish).toBeDisabled();
    expect(screen.getByText("Recording won't work without permissions. You can grant them later in settings.")).toBeInTheDocument();

    const mic = document.querySelector<HTMLElement>('[data-permission="microphone"]')!;
    const system = document.querySelector<HTMLElement>('[data-permission="systemAudio"]')!;
    await user.click(within(mic).getByRole("button", { name: "Enable" }));
    expect(await within(mic).findByText("Access Denied - Please check your sound settings")).toBeInTheDocument();
    await user.click(within(mic).getByRole("button", { name: "Open Settings" }));
    expect(await screen.findByText(MICROPHONE_SETTINGS_TEXT)).toBeInTheDocument();

    await user.click(within(system).getByRole("button", { name: "Enable" }));
    expect(await within(system).findByText("Access Granted")).toBeInTheDocument();
    expect(finish).toBeDisabled();

    micGranted = true;
    await user.click(within(mic).getByRole("button", { name: "Open Settings" }));
    expect(within(mic).queryByText("Access Granted")).toBeNull();
    // Denied rows stay denied until the page asks again: a new load.
    expect(finish).toBeDisabled();
    expect(reload).not.toHaveBeenCalled();
    expect(fake.commandNames()).not.toContain("complete_onboarding");
  });

  it("finishes with both rows granted: completes with the selected model and reloads", async () => {
    const fake = backend({ get_onboarding_status: () => stored(4) });
    const reload = vi.spyOn(pageReload, "reload").mockImplementation(() => {});
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Grant Permissions" });
    for (const kind of ["microphone", "systemAudio"]) {
      const row = document.querySelector<HTMLElement>(`[data-permission="${kind}"]`)!;
      await user.click(within(row).getByRole("button", { name: "Enable" }));
      await within(row).findByText("Access Granted");
    }
    await user.click(screen.getByRole("button", { name: "Finish Setup" }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(fake.calls.filter((c) => c.cmd === "complete_onboarding").map((c) => c.args)).toEqual([{ model: "gemma4:e2b" }]);
  });

  it("finishes at once with I'll do this later, and stays when completing fails", async () => {
    let fail = true;
    const fake = backend({
      get_onboarding_status: () => stored(4),
      complete_onboarding: () => {
        if (fail) throw "state not managed for field `state` on command `complete_onboarding`.";
        return null;
      },
    });
    const reload = vi.spyOn(pageReload, "reload").mockImplementation(() => {});
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Grant Permissions" });
    await user.click(screen.getByRole("button", { name: "I'll do this later" }));
    await waitFor(() => expect(count(fake, "complete_onboarding")).toBe(1));
    expect(reload).not.toHaveBeenCalled();
    expect(screen.getByRole("heading", { name: "Grant Permissions" })).toBeInTheDocument();
    fail = false;
    await user.click(screen.getByRole("button", { name: "I'll do this later" }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
  });

  it("tells how system audio is recorded here", async () => {
    backend({ get_onboarding_status: () => stored(4), trigger_system_audio_permission_command: () => false });
    const user = userEvent.setup();
    loadPage("/");
    await screen.findByRole("heading", { name: "Grant Permissions" });
    const system = document.querySelector<HTMLElement>('[data-permission="systemAudio"]')!;
    await user.click(within(system).getByRole("button", { name: "Enable" }));
    await user.click(await within(system).findByRole("button", { name: "Open Settings" }));
    expect(await screen.findByText(SYSTEM_AUDIO_SETTINGS_TEXT)).toBeInTheDocument();
  });
});
