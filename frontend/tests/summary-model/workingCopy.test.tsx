// The summary model panel's working copy on a fake bridge: it follows the shared
// configuration (a save in another window) until the user edits it, and its save
// hands the host the configuration and the typed key.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ConfigProvider } from "@/state/ConfigContext";
import { SummaryModelPanel } from "@/summary-model/SummaryModelPanel";
import { useFakeTransport } from "../support/fakeTransport";

function backend() {
  return useFakeTransport({
    api_get_model_config: () => ({ provider: "openai", model: "gpt-4o", whisperModel: "large-v3", ollamaEndpoint: null }),
    api_get_provider_key_statuses: () => ({ claude: false, groq: false, openai: false, openrouter: false }),
    get_openai_models: () => [{ id: "gpt-4o" }, { id: "gpt-4o-mini" }],
    get_anthropic_models: () => [],
  });
}

const shownModel = () => document.querySelector("[data-model-box-value]")?.textContent;

describe("the working copy", () => {
  it("follows a save from another window until the user edits it", async () => {
    const fake = backend();
    render(
      <ConfigProvider>
        <SummaryModelPanel onSave={async () => true} />
      </ConfigProvider>,
    );
    await vi.waitFor(() => expect(shownModel()).toBe("gpt-4o"));
    act(() => fake.send("model-config-updated", { provider: "openai", model: "gpt-4o-mini", whisperModel: "large-v3", ollamaEndpoint: null, hasApiKey: false }));
    await vi.waitFor(() => expect(shownModel()).toBe("gpt-4o-mini"));

    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "typed" } });
    act(() => fake.send("model-config-updated", { provider: "openai", model: "gpt-4o", whisperModel: "large-v3", ollamaEndpoint: null, hasApiKey: false }));
    await new Promise((r) => setTimeout(r, 50));
    expect(shownModel()).toBe("gpt-4o-mini");
  });

  it("hands the host the configuration with the trimmed new key and empties the field", async () => {
    backend();
    const onSave = vi.fn(async () => true);
    render(
      <ConfigProvider>
        <SummaryModelPanel onSave={onSave} />
      </ConfigProvider>,
    );
    await vi.waitFor(() => expect(shownModel()).toBe("gpt-4o"));
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toHaveProperty("disabled", true);
    fireEvent.change(screen.getByLabelText("API key"), { target: { value: "  sk-new  " } });
    expect(save).toHaveProperty("disabled", false);
    await act(async () => fireEvent.click(save));
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ provider: "openai", model: "gpt-4o", hasApiKey: true }), "sk-new");
    expect((screen.getByLabelText("API key") as HTMLInputElement).value).toBe("");
    await screen.findByText("Stored key configured");
  });
});
