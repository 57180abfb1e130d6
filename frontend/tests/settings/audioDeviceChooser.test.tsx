// The device chooser on a fake bridge: a machine without microphones, a failing list,
// and the values a choice reports.
import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AudioDeviceChooser } from "@/pages/settings/recordings/AudioDeviceChooser";
import { choiceToPreference, deviceChoiceValue } from "@/pages/settings/recordings/deviceChoice";
import { useFakeTransport } from "../support/fakeTransport";

describe("the audio device chooser", () => {
  it("shows only the default entry and the no-microphone line when the machine has no inputs", async () => {
    useFakeTransport({
      get_audio_devices: () => [{ name: "Speakers", device_type: "Output" }],
      get_audio_backend_info: () => [{ id: "pulseaudio", name: "PulseAudio", description: "" }],
      get_current_audio_backend: () => "pulseaudio",
    });
    render(<AudioDeviceChooser micDevice={null} systemDevice={null} onChange={() => {}} />);
    await screen.findByText("No microphone devices found");
    expect(screen.queryByText("No system audio devices found")).toBeNull();
    expect(screen.getByRole("combobox", { name: "Microphone" }).textContent).toContain("Default Microphone");
    expect(document.querySelector("[data-capture-method]")).toBeNull();
  });

  it("shows the red box when the list fails", async () => {
    useFakeTransport({
      get_audio_devices: () => {
        throw "Failed to list audio devices: no server";
      },
    });
    render(<AudioDeviceChooser micDevice={null} systemDevice={null} onChange={() => {}} />);
    await screen.findByText("Failed to load audio devices. Please check your system audio settings.");
  });

  it("names a device with its kind and reads default as null", () => {
    expect(deviceChoiceValue({ name: "Virtual_Microphone", device_type: "Input" })).toBe("Virtual_Microphone (input)");
    expect(deviceChoiceValue({ name: "Speakers", device_type: "Output" })).toBe("Speakers (output)");
    expect(choiceToPreference("default")).toBeNull();
    expect(choiceToPreference("Speakers (output)")).toBe("Speakers (output)");
  });
});
