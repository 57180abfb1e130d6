// The Transcription tab on a fake back end: the list and its order, file lines, the
// states' actions, progress thinning, download, cancel, completion, failure, import,
// delete and the choice of model.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ParakeetModelInfo, TranscriptModelConfig } from "@/bridge/records";
import { NoticeArea } from "@/notices/NoticeArea";
import { TranscriptionModelsTab } from "@/pages/settings/transcription/TranscriptionModelsTab";
import { ProgressThinner, isCancelledDownload, normalizeStatus } from "@/pages/settings/transcription/modelStatus";
import { type Answerer, deferred, useFakeTransport } from "../support/fakeTransport";

const V3 = "parakeet-tdt-0.6b-v3-int8";
const V2 = "parakeet-tdt-0.6b-v2-int8";

afterEach(() => {
  vi.useRealTimers();
});

function model(name: string, status: ParakeetModelInfo["status"], size_mb = name === V3 ? 640 : 631): ParakeetModelInfo {
  return { name, path: `/data/models/parakeet/${name}`, status, size_mb, quantization: "Int8", speed: "Fast", description: `The ${name} model` };
}

const FILES: Record<string, { filename: string; size_bytes: number; url: string }[]> = {
  [V3]: [
    { filename: "encoder-model.int8.onnx", size_bytes: 652183999, url: "https://x.invalid/e" },
    { filename: "vocab.txt", size_bytes: 93939, url: "https://x.invalid/v" },
  ],
  [V2]: [{ filename: "encoder-model.int8.onnx", size_bytes: 600000000, url: "https://x.invalid/e2" }],
};

function backend(list: () => ParakeetModelInfo[], overrides: Record<string, Answerer> = {}) {
  return useFakeTransport({
    parakeet_init: () => null,
    parakeet_get_models_quick: list,
    parakeet_get_available_models: list,
    model_artifact_files: ({ modelName }) => FILES[String(modelName)] ?? [],
    api_save_transcript_config: () => null,
    parakeet_download_model: () => new Promise(() => {}),
    parakeet_cancel_download: () => null,
    parakeet_delete_corrupted_model: () => null,
    parakeet_import_model_files: () => null,
    ...overrides,
  });
}

function mount(initial: TranscriptModelConfig = { provider: "parakeet", model: V3, hasApiKey: false }) {
  const seen: { config: TranscriptModelConfig } = { config: initial };
  const onSelect = vi.fn();
  function Host() {
    const [config, setConfig] = useState(initial);
    seen.config = config;
    return <TranscriptionModelsTab transcriptModelConfig={config} setTranscriptModelConfig={setConfig} onModelSelect={onSelect} />;
  }
  render(
    <>
      <Host />
      <NoticeArea />
    </>,
  );
  return { seen, onSelect };
}

const card = (name: string) => document.querySelector<HTMLElement>(`[data-model="${name}"]`)!;
const cards = () => [...document.querySelectorAll<HTMLElement>("[data-model]")].map((el) => el.dataset.model);

async function listShown() {
  await waitFor(() => expect(document.querySelector("[data-model-list]")).not.toBeNull());
}

describe("status readings", () => {
  it("reads every form the back end sends", () => {
    expect(normalizeStatus("Available")).toBe("Available");
    expect(normalizeStatus("Verifying")).toBe("Verifying");
    expect(normalizeStatus({ Verifying: null })).toBe("Verifying");
    expect(normalizeStatus({ Downloading: 42 })).toEqual({ Downloading: 42 });
    expect(normalizeStatus({ Downloading: { progress: 17 } })).toEqual({ Downloading: 17 });
    expect(normalizeStatus({ Error: "boom" })).toEqual({ Error: "boom" });
    expect(normalizeStatus({ Corrupted: { file_size: 1, expected_min_size: 2 } })).toEqual({
      Corrupted: { file_size: 1, expected_min_size: 2 },
    });
    expect(normalizeStatus("Something new")).toBe("Missing");
  });

  it("tells a cancelled download from a failed one", () => {
    expect(isCancelledDownload("Failed to download Parakeet model: CANCELLED: Download cancelled by user")).toBe(true);
    expect(isCancelledDownload("CANCELLED: Download cancelled by user")).toBe(true);
    expect(isCancelledDownload("Failed to download Parakeet model: HTTP 404 (not CANCELLED: really)")).toBe(false);
  });

  it("thins progress: 1, 2, 3 % within 300 ms show 1 % only; 6 % shows at once; later any change shows", () => {
    const thinner = new ProgressThinner();
    const seen = [
      [1, 0],
      [2, 100],
      [3, 250],
      [6, 280],
      [7, 400],
      [8, 581],
    ].filter(([progress, at]) => thinner.accept(V3, progress, at));
    expect(seen.map(([p]) => p)).toEqual([1, 6, 8]);
    // Per model.
    expect(thinner.accept(V2, 2, 300)).toBe(true);
  });
});

describe("the list", () => {
  it("puts v3 first with the ribbon; missing models show their files, Install from file… and Download", async () => {
    backend(() => [model(V2, "Missing"), model(V3, "Missing")]);
    mount();
    await listShown();
    expect(cards()).toEqual([V3, V2]);
    expect(within(card(V3)).getByText("Recommended")).toBeInTheDocument();
    expect(within(card(V2)).queryByText("Recommended")).toBeNull();
    expect(within(card(V3)).getByText("Lightning")).toBeInTheDocument();
    expect(within(card(V3)).getByText("Parakeet v3")).toBeInTheDocument();
    await waitFor(() => expect(within(card(V3)).getByText("encoder-model.int8.onnx, 652,183,999 bytes")).toBeInTheDocument());
    expect(within(card(V3)).getByText("vocab.txt, 93,939 bytes")).toBeInTheDocument();
    expect(within(card(V2)).getByText("encoder-model.int8.onnx, 600,000,000 bytes")).toBeInTheDocument();
    for (const name of [V3, V2]) {
      expect(within(card(name)).getByRole("button", { name: "Install from file…" })).toBeInTheDocument();
      expect(within(card(name)).getByRole("button", { name: "Download" })).toBeInTheDocument();
    }
  });

  it("shows the quick list first, then the verified one; Verifying shows Checking… without buttons", async () => {
    const verified = deferred<ParakeetModelInfo[]>();
    backend(() => [model(V3, "Verifying"), model(V2, { Verifying: null } as never)], { parakeet_get_available_models: () => verified.promise });
    mount();
    await listShown();
    for (const name of [V3, V2]) {
      expect(within(card(name)).getByText("Checking…")).toBeInTheDocument();
      expect(within(card(name)).queryAllByRole("button")).toEqual([]);
    }
    await act(async () => verified.resolve([model(V3, "Available"), model(V2, { Corrupted: { file_size: 5, expected_min_size: 9 } })]));
    expect(await within(card(V3)).findByText("Ready")).toBeInTheDocument();
    expect(within(card(V2)).getByRole("button", { name: "Delete" })).toBeInTheDocument();
    expect(within(card(V2)).getByRole("button", { name: "Re-download" })).toBeInTheDocument();
    expect(screen.getByText("Using Lightning (Parakeet v3) for transcription")).toBeInTheDocument();
  });

  it("names an unknown model by its id with the package icon and its description", async () => {
    backend(() => [model("parakeet-custom", "Available", 100)]);
    mount({ provider: "parakeet", model: "", hasApiKey: false });
    await listShown();
    expect(within(card("parakeet-custom")).getByText("parakeet-custom")).toBeInTheDocument();
    expect(within(card("parakeet-custom")).getByText("\u{1F4E6}")).toBeInTheDocument();
    expect(within(card("parakeet-custom")).getByText("The parakeet-custom model")).toBeInTheDocument();
  });

  it("shows the red box when the list cannot be loaded", async () => {
    backend(() => [], {
      parakeet_init: () => {
        throw "Command parakeet_init not found";
      },
    });
    mount();
    const box = await screen.findByRole("alert");
    expect(box).toHaveTextContent("Failed to load models");
    expect(await screen.findByText("Failed to load transcription models")).toBeInTheDocument();
  });

  it("keeps the quick list when the verification fails", async () => {
    backend(() => [model(V3, "Available")], {
      parakeet_get_available_models: () => {
        throw "disk error";
      },
    });
    mount();
    expect(await screen.findByText("Could not verify transcription models")).toBeInTheDocument();
    expect(within(card(V3)).getByText("Ready")).toBeInTheDocument();
  });
});

describe("downloads", () => {
  it("shows progress, and a completed download of the other model is picked and saved", async () => {
    let list = [model(V3, "Available"), model(V2, "Missing")];
    const fake = backend(() => list);
    const user = userEvent.setup();
    const { seen, onSelect } = mount();
    await listShown();
    await user.click(within(card(V2)).getByRole("button", { name: "Download" }));
    expect(await screen.findByText("Downloading Compact...")).toBeInTheDocument();
    expect(within(card(V2)).getByText("0%")).toBeInTheDocument();
    expect(within(card(V2)).queryByRole("button", { name: "Install from file…" })).toBeNull();

    act(() => fake.send("parakeet-model-download-progress", { modelName: V2, progress: 50, status: "downloading" }));
    expect(within(card(V2)).getByText("50%")).toBeInTheDocument();
    expect(within(card(V2)).getByText("316MB / 631MB")).toBeInTheDocument();

    list = [model(V3, "Available"), model(V2, "Available")];
    act(() => fake.send("parakeet-model-download-complete", { modelName: V2 }));
    // The title keeps its text; the package is drawn from the icon set.
    const title = await screen.findByText((_, node) => node?.getAttribute("data-title") !== null && node?.textContent === "📦 Compact ready!");
    expect(title.querySelector('svg[data-glyph="package"]')).not.toBeNull();
    expect(within(card(V2)).getByText("Ready")).toBeInTheDocument();
    expect(seen.config).toEqual({ provider: "parakeet", model: V2, hasApiKey: false });
    expect(fake.calls.filter((c) => c.cmd === "api_save_transcript_config").map((c) => c.args)).toEqual([
      { provider: "parakeet", model: V2 },
    ]);
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Switched to Compact")).toBeNull();
    expect(screen.getByText("Using Compact (Parakeet v2) for transcription")).toBeInTheDocument();
  });

  it("thins a fast stream of progress events on screen", async () => {
    const fake = backend(() => [model(V3, "Missing")]);
    mount();
    await listShown();
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(10_000);
    act(() => fake.send("parakeet-model-download-progress", { modelName: V3, progress: 1 }));
    vi.setSystemTime(10_100);
    act(() => fake.send("parakeet-model-download-progress", { modelName: V3, progress: 2 }));
    vi.setSystemTime(10_200);
    act(() => fake.send("parakeet-model-download-progress", { modelName: V3, progress: 3 }));
    expect(card(V3).querySelector("[data-progress]")).toHaveTextContent("1%");
    vi.setSystemTime(10_250);
    act(() => fake.send("parakeet-model-download-progress", { modelName: V3, progress: 6 }));
    expect(card(V3).querySelector("[data-progress]")).toHaveTextContent("6%");
  });

  it("cancels back to Missing with Download, not Error, also when the download's own answer arrives", async () => {
    const running = deferred<null>();
    const fake = backend(() => [model(V3, "Missing")], { parakeet_download_model: () => running.promise });
    const user = userEvent.setup();
    mount();
    await listShown();
    await user.click(within(card(V3)).getByRole("button", { name: "Download" }));
    act(() => fake.send("parakeet-model-download-progress", { modelName: V3, progress: 30 }));
    await user.click(within(card(V3)).getByRole("button", { name: "Cancel" }));
    act(() => fake.send("parakeet-model-download-progress", { modelName: V3, progress: 0, status: "cancelled" }));
    await act(async () => running.reject("Failed to download Parakeet model: CANCELLED: Download cancelled by user"));
    expect(await screen.findByText("Lightning download cancelled")).toBeInTheDocument();
    expect(card(V3).dataset.status).toBe("Missing");
    expect(within(card(V3)).getByRole("button", { name: "Download" })).toBeInTheDocument();
    expect(fake.calls.find((c) => c.cmd === "parakeet_cancel_download")?.args).toEqual({ modelName: V3 });
  });

  it("turns a failed start into Error with Retry, and a failure event into Error with its text and a Retry action", async () => {
    let attempts = 0;
    const fake = backend(() => [model(V3, "Missing")], {
      parakeet_download_model: () => {
        attempts += 1;
        if (attempts === 1) throw "Failed to download Parakeet model: HTTP 404";
        return new Promise(() => {});
      },
    });
    const user = userEvent.setup();
    mount();
    await listShown();
    await user.click(within(card(V3)).getByRole("button", { name: "Download" }));
    await waitFor(() => expect(card(V3).dataset.status).toBe("Error"));
    expect(within(card(V3)).getByText("Download failed")).toBeInTheDocument();
    await user.click(within(card(V3)).getByRole("button", { name: "Retry" }));
    expect(card(V3).dataset.status).toBe("Downloading");

    act(() => fake.send("parakeet-model-download-error", { modelName: V3, error: "connection reset" }));
    expect(await screen.findByText("Failed to download Lightning")).toBeInTheDocument();
    expect(within(card(V3)).getByText("connection reset")).toBeInTheDocument();
    const toastRetry = within(screen.getByText("Failed to download Lightning").closest<HTMLElement>("[data-sonner-toast]")!).getByRole("button", {
      name: "Retry",
    });
    await user.click(within(card(V3)).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(fake.commandNames().filter((c) => c === "parakeet_download_model")).toHaveLength(3));
    // The toast's Retry while that download runs starts nothing more.
    expect(toastRetry).toBeInTheDocument();
    act(() => toastRetry.click());
    expect(fake.commandNames().filter((c) => c === "parakeet_download_model")).toHaveLength(3);
  });
});

describe("choosing, importing and deleting", () => {
  it("picks an Available model on click, saves it and says so; other cards do not react", async () => {
    const fake = backend(() => [model(V3, "Missing"), model(V2, "Available")]);
    const user = userEvent.setup();
    const { seen, onSelect } = mount({ provider: "parakeet", model: V3, hasApiKey: false });
    await listShown();
    await user.click(card(V3));
    expect(fake.commandNames()).not.toContain("api_save_transcript_config");
    await user.click(card(V2));
    expect(await screen.findByText("Switched to Compact")).toBeInTheDocument();
    expect(seen.config.model).toBe(V2);
    expect(onSelect).toHaveBeenCalledTimes(1);
    expect(within(card(V2)).getByLabelText("Selected")).toBeInTheDocument();
  });

  it("reloads the verified list after an import, and a closed dialog changes nothing", async () => {
    let list = [model(V3, "Missing")];
    const fake = backend(() => list);
    const user = userEvent.setup();
    mount();
    await listShown();
    await user.click(within(card(V3)).getByRole("button", { name: "Install from file…" }));
    await waitFor(() => expect(fake.commandNames().filter((c) => c === "parakeet_get_available_models")).toHaveLength(2));
    expect(card(V3).dataset.status).toBe("Missing");
    expect(within(card(V3)).getByRole("button", { name: "Install from file…" })).toBeInTheDocument();

    list = [model(V3, "Available")];
    await user.click(within(card(V3)).getByRole("button", { name: "Install from file…" }));
    await waitFor(() => expect(card(V3).dataset.status).toBe("Available"));
  });

  it("shows an import failure as a notice", async () => {
    backend(() => [model(V3, "Missing")], {
      parakeet_import_model_files: () => {
        throw "Cancel the model download and wait for it to stop before importing files.";
      },
    });
    const user = userEvent.setup();
    mount();
    await listShown();
    await user.click(within(card(V3)).getByRole("button", { name: "Install from file…" }));
    expect(await screen.findByText("Cancel the model download and wait for it to stop before importing files.")).toBeInTheDocument();
    expect(within(card(V3)).getByRole("button", { name: "Install from file…" })).toBeInTheDocument();
  });

  it("deleting the selected model removes it and the line naming the model in use, without saving", async () => {
    let list = [model(V3, "Available"), model(V2, "Available")];
    const fake = backend(() => list, {
      parakeet_delete_corrupted_model: () => {
        list = [model(V3, "Missing"), model(V2, "Available")];
        return null;
      },
    });
    const user = userEvent.setup();
    const { seen } = mount();
    await listShown();
    expect(screen.getByText("Using Lightning (Parakeet v3) for transcription")).toBeInTheDocument();
    await user.click(within(card(V3)).getByRole("button", { name: "Delete model to free up space" }));
    expect(await screen.findByText("Lightning deleted")).toBeInTheDocument();
    expect(card(V3).dataset.status).toBe("Missing");
    expect(screen.queryByText(/for transcription$/)).toBeNull();
    expect(seen.config.model).toBe("");
    expect(fake.commandNames()).not.toContain("api_save_transcript_config");
  });

  it("says when a delete fails", async () => {
    backend(() => [model(V2, { Corrupted: { file_size: 5, expected_min_size: 9 } })], {
      parakeet_delete_corrupted_model: () => {
        throw "Failed to delete Parakeet model: permission denied";
      },
    });
    const user = userEvent.setup();
    mount();
    await listShown();
    await user.click(within(card(V2)).getByRole("button", { name: "Delete" }));
    expect(await screen.findByText("Failed to delete Compact")).toBeInTheDocument();
    expect(screen.getByText("Failed to delete Parakeet model: permission denied")).toBeInTheDocument();
  });
});
