// The alert above the transcript while the running recording misses one of its devices:
// nothing is being captured (red), or one source is (amber). Either way the recording
// goes on and takes the device up again when it returns.
import { AlertTriangle, MicOff, VolumeX } from "lucide-react";
import type { CaptureStatus } from "@/bridge/records";
import { cn } from "@/lib/utils";

type MissingDevice = CaptureStatus["missing_devices"][number];

const roleOf = (device: MissingDevice) => (device.device_type === "Microphone" ? "microphone" : "system audio device");

function named(devices: MissingDevice[]): string {
  const parts = devices.map((device) => `the ${roleOf(device)} ${device.device_name}`);
  const text = parts.join(" and ");
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function captureWarningText(status: CaptureStatus): { title: string; message: string } | null {
  const missing = status.missing_devices;
  const one = missing.length === 1;
  if (!status.capturing) {
    if (missing.length === 0) {
      return { title: "Nothing is being captured", message: "No audio device is recording. The recording keeps running." };
    }
    return {
      title: "Nothing is being captured",
      message: `${named(missing)} ${one ? "is" : "are"} disconnected. The recording keeps running and continues with ${
        one ? "it" : "them"
      } as soon as ${one ? "it is" : "they are"} back.`,
    };
  }
  if (missing.length === 0) return null;
  const microphone = missing[0].device_type === "Microphone";
  return {
    title: microphone ? "Microphone disconnected" : "System audio disconnected",
    message: `${named(missing)} is disconnected; ${
      microphone ? "system audio" : "the microphone"
    } is still being recorded. The recording continues with it as soon as it is back.`,
  };
}

export function CaptureWarning({ status }: { status: CaptureStatus }) {
  const text = captureWarningText(status);
  if (!text) return null;
  const nothing = !status.capturing;
  const Icon = nothing ? AlertTriangle : status.missing_devices[0]?.device_type === "Microphone" ? MicOff : VolumeX;
  return (
    <div
      role="alert"
      className={cn(
        "mx-auto my-3 flex w-2/3 max-w-[750px] gap-3 rounded-lg border p-4",
        nothing
          ? "border-red-300 bg-red-50 text-red-900 dark:border-red-800 dark:bg-red-950 dark:text-red-100"
          : "border-amber-400 bg-amber-50 text-amber-900 dark:bg-amber-950 dark:text-amber-100",
      )}
      data-capture-warning={nothing ? "nothing" : "partial"}
    >
      <Icon className="mt-0.5 size-5 shrink-0" aria-hidden />
      <div className="flex flex-col gap-1">
        <h3 className="font-semibold">{text.title}</h3>
        <p className="text-sm">{text.message}</p>
      </div>
    </div>
  );
}
