// Whether the machine has a microphone and an output device to record from.
import { useCallback, useEffect, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";

export interface DevicePresence {
  hasMicrophone: boolean;
  hasSystemAudio: boolean;
  isChecking: boolean;
  error: string | null;
}

export function useDevicePresence(): DevicePresence & { recheck: () => Promise<void> } {
  const [presence, setPresence] = useState<DevicePresence>({ hasMicrophone: false, hasSystemAudio: false, isChecking: true, error: null });
  const recheck = useCallback(async () => {
    try {
      const devices = await call("get_audio_devices");
      const list = Array.isArray(devices) ? devices : [];
      setPresence({
        hasMicrophone: list.some((d) => d.device_type === "Input"),
        hasSystemAudio: list.some((d) => d.device_type === "Output"),
        isChecking: false,
        error: null,
      });
    } catch (error) {
      console.error("[RecordingPage] Failed to check audio devices:", errorText(error));
      setPresence({ hasMicrophone: false, hasSystemAudio: false, isChecking: false, error: errorText(error) || "Failed to check permissions" });
    }
  }, []);
  useEffect(() => {
    void recheck();
  }, [recheck]);
  return { ...presence, recheck };
}
