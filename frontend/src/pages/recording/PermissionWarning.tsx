// The amber warning above the transcript when no microphone or no output device exists.
import { Mic, RefreshCw, Volume2 } from "lucide-react";
import { Button } from "@/components/ui/button";

export function permissionTitle(hasMicrophone: boolean, hasSystemAudio: boolean): string {
  if (!hasMicrophone && !hasSystemAudio) return "Permissions Required";
  if (!hasMicrophone) return "Microphone Permission Required";
  return "System Audio Permission Required";
}

export function PermissionWarning({
  hasMicrophone,
  hasSystemAudio,
  onRecheck,
}: {
  hasMicrophone: boolean;
  hasSystemAudio: boolean;
  onRecheck: () => void;
}) {
  return (
    <div role="alert" className="mx-auto my-3 flex w-2/3 max-w-[750px] flex-col gap-2 rounded-lg border border-amber-400 bg-amber-50 p-4 text-amber-900 dark:bg-amber-950 dark:text-amber-100" data-permission-warning>
      <div className="flex items-center gap-2">
        {!hasMicrophone && <Mic className="size-4" aria-hidden />}
        {!hasSystemAudio && <Volume2 className="size-4" aria-hidden />}
        <h3 className="font-semibold">{permissionTitle(hasMicrophone, hasSystemAudio)}</h3>
        <Button variant="outline" size="sm" className="ml-auto" onClick={onRecheck}>
          <RefreshCw className="size-4" aria-hidden /> Recheck
        </Button>
      </div>
      {!hasMicrophone && (
        <div className="text-sm">
          <p>Velmora needs access to your microphone to record meetings. No microphone devices were detected.</p>
          <p className="mt-1">Please check:</p>
          <ul className="ml-5 list-disc">
            <li>Your microphone is connected and powered on</li>
            <li>The microphone is not muted in your sound settings</li>
            <li>No other app is exclusively using the microphone</li>
          </ul>
        </div>
      )}
      {!hasSystemAudio && (
        <p className="text-sm">
          {hasMicrophone
            ? "System audio capture is not available. You can still record with your microphone, but computer audio won't be captured."
            : "System audio capture is also not available."}
        </p>
      )}
    </div>
  );
}
