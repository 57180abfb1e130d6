// What the running recording captures, asked every second while `active` (the page's
// belief that the back end records). A device that was missing and is captured again is
// announced in a short notice.
import { useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { CaptureStatus } from "@/bridge/records";
import { CAPTURE_STATUS_POLL_MS } from "@/config";
import { toast } from "@/notices/notices";

type MissingDevice = CaptureStatus["missing_devices"][number];

const sameDevice = (a: MissingDevice) => (b: MissingDevice) => a.device_name === b.device_name && a.device_type === b.device_type;

export function useCaptureStatus(active: boolean): CaptureStatus | null {
  const [status, setStatus] = useState<CaptureStatus | null>(null);
  const missing = useRef<MissingDevice[]>([]);
  useEffect(() => {
    missing.current = [];
    setStatus(null);
    if (!active) return;
    let live = true;
    // Answers are applied in the order they were asked for: a late one is dropped.
    let asked = 0;
    let applied = 0;
    const ask = () => {
      const mine = ++asked;
      call("get_capture_status").then(
        (answer) => {
          if (!live || mine < applied) return;
          applied = mine;
          const now = answer?.missing_devices ?? [];
          if (answer) {
            for (const device of missing.current.filter((before) => !now.some(sameDevice(before)))) {
              toast.success(`${device.device_name} is back`, {
                description: "The recording continues with it.",
                id: `capture-back-${device.device_type}`,
              });
            }
          }
          missing.current = now;
          setStatus(answer);
        },
        (error) => console.error("[RecordingPage] Failed to ask what the recording captures:", errorText(error)),
      );
    };
    ask();
    const timer = setInterval(ask, CAPTURE_STATUS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [active]);
  return status;
}
