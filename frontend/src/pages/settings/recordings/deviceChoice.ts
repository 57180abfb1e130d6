// How the device chooser names a device: its name, a blank and its kind in
// parentheses ("Mic (input)", "Speakers (output)"); "default" stands for null.
import type { AudioDevice } from "@/bridge/records";

export const DEFAULT_CHOICE = "default";

export function deviceChoiceValue(device: AudioDevice): string {
  return `${device.name} (${device.device_type.toLowerCase()})`;
}

export function choiceToPreference(value: string): string | null {
  return value === DEFAULT_CHOICE ? null : value;
}

export function splitDevices(devices: AudioDevice[]): { inputs: AudioDevice[]; outputs: AudioDevice[] } {
  return {
    inputs: devices.filter((d) => d.device_type === "Input"),
    outputs: devices.filter((d) => d.device_type === "Output"),
  };
}
