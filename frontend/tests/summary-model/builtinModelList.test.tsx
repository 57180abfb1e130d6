// The built-in model list on a fake bridge: a cancelled download shows only the
// cancellation notice, and an error event turns the card into the error state.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { toast } from "@/notices/notices";
import { BuiltinModelList } from "@/summary-model/BuiltinModelList";
import { deferred, useFakeTransport } from "../support/fakeTransport";

const MODEL = {
  name: "gemma3:1b",
  display_name: "Gemma 3 1B",
  status: { type: "not_downloaded" },
  path: "",
  size_mb: 806,
  context_size: 32768,
  description: "Small and fast",
  gguf_file: "gemma-3-1b.gguf",
};

function bridge() {
  const download = deferred<null>();
  const fake = useFakeTransport({
    builtin_ai_list_models: () => [MODEL],
    builtin_ai_get_recommended_model: () => ({ recommended_model: "gemma3:1b", system_ram_gb: 16, platform: "linux", reason: "Fits in memory" }),
    model_artifact_files: () => [{ filename: "gemma-3-1b.gguf", size_bytes: 806_058_048, url: "https://127.0.0.1:9/g.gguf" }],
    builtin_ai_download_model: () => download.promise,
    builtin_ai_cancel_download: () => null,
  });
  return { fake, download };
}

describe("the built-in model list", () => {
  it("shows only the cancellation notice when a download is cancelled", async () => {
    const { fake, download } = bridge();
    const info = vi.spyOn(toast, "info");
    const error = vi.spyOn(toast, "error");
    render(<BuiltinModelList selected="" onSelect={() => {}} />);
    await screen.findByText("gemma-3-1b.gguf, 806,058,048 bytes");
    screen.getByText("Linux · Fits in memory");
    screen.getByText("Recommended for your system");
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    act(() => fake.send("builtin-ai-download-progress", { model: "gemma3:1b", progress: 25, downloaded_mb: 201.5, total_mb: 806, speed_mbps: 12.25, status: "downloading" }));
    await screen.findByText("201.5 MB / 806.0 MB (12.3 MB/s)");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await vi.waitFor(() => expect(info).toHaveBeenCalledWith("Download of gemma3:1b cancelled"));
    await act(async () => {
      download.reject("CANCELLED: Download of gemma3:1b was cancelled");
      fake.send("builtin-ai-download-progress", { model: "gemma3:1b", progress: 0, status: "cancelled" });
    });
    await screen.findByRole("button", { name: "Download" });
    expect(error).not.toHaveBeenCalled();
  });

  it("shows an error event as the error state with Install from file and Retry", async () => {
    const { fake } = bridge();
    render(<BuiltinModelList selected="" onSelect={() => {}} />);
    await screen.findByText("Not downloaded");
    act(() => fake.send("builtin-ai-download-progress", { model: "gemma3:1b", progress: 0, status: "error", error: "connection refused" }));
    await screen.findByText("An error occurred");
    screen.getByRole("button", { name: "Install from file…" });
    screen.getByRole("button", { name: "Retry" });
  });
});
