// The recording-start reminder flag in the shell's key-value store "preferences.json";
// a missing value counts as on.
import { invoke } from "@/bridge";
import { PREFERENCES_STORE, SHOW_RECORDING_NOTIFICATION_KEY } from "@/config";

export async function readReminderFlag(): Promise<boolean> {
  await invoke("plugin:store|load", { store: PREFERENCES_STORE });
  const value = await invoke("plugin:store|get", { store: PREFERENCES_STORE, key: SHOW_RECORDING_NOTIFICATION_KEY });
  return value !== false;
}

// Sets the flag and writes the store to disk; rejects with the store's failure.
export async function writeReminderFlag(on: boolean): Promise<void> {
  await invoke("plugin:store|load", { store: PREFERENCES_STORE });
  await invoke("plugin:store|set", { store: PREFERENCES_STORE, key: SHOW_RECORDING_NOTIFICATION_KEY, value: on });
  await invoke("plugin:store|save", { store: PREFERENCES_STORE });
}
