import { Check, Loader2, Mic, Volume2 } from "lucide-react";
import { type ComponentType, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { Button } from "@/components/ui/button";
import { pageReload } from "@/lib/pageReload";
import { toast } from "@/notices/notices";
import { type PermissionKind, type PermissionStatus, useOnboarding } from "../OnboardingProvider";
import { StepLayout } from "../StepLayout";

// What "Open Settings" tells on this platform, and the line of a denied row.
export const MICROPHONE_SETTINGS_TEXT = "Check that a microphone is connected and not muted in your sound settings.";
export const SYSTEM_AUDIO_SETTINGS_TEXT =
  "System audio is recorded from your output device's monitor and needs no separate permission. Click Enable to verify.";
export const DENIED_TEXT = "Access Denied - Please check your sound settings";
export const NO_PERMISSIONS_TEXT = "Recording won't work without permissions. You can grant them later in settings.";

interface RowSpec {
  kind: Extract<PermissionKind, "microphone" | "systemAudio">;
  name: string;
  description: string;
  Icon: ComponentType<{ className?: string }>;
  command: "trigger_microphone_permission" | "trigger_system_audio_permission_command";
  settingsText: string;
  failureLog: string;
}

const ROWS: readonly RowSpec[] = [
  {
    kind: "microphone",
    name: "Microphone",
    description: "Required to capture your voice during meetings",
    Icon: Mic,
    command: "trigger_microphone_permission",
    settingsText: MICROPHONE_SETTINGS_TEXT,
    failureLog: "[PermissionsStep] Failed to request microphone permission:",
  },
  {
    kind: "systemAudio",
    name: "System Audio",
    description: "Click Enable to grant Audio Capture permission",
    Icon: Volume2,
    command: "trigger_system_audio_permission_command",
    settingsText: SYSTEM_AUDIO_SETTINGS_TEXT,
    failureLog: "[PermissionsStep] Failed to request system audio permission:",
  },
];

function PermissionRow({
  row,
  status,
  checking,
  anyChecking,
  onEnable,
}: {
  row: RowSpec;
  status: PermissionStatus;
  checking: boolean;
  anyChecking: boolean;
  onEnable: () => void;
}) {
  const { Icon } = row;
  return (
    <li className="flex items-center gap-4 py-3" data-permission={row.kind} data-status={status}>
      <span className="flex size-9 shrink-0 items-center justify-center rounded-full bg-accent-soft">
        <Icon className="size-4" />
      </span>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{row.name}</div>
        <div className="text-xs">
          {status === "authorized" ? (
            <span className="flex items-center gap-1 text-success">
              <Check className="size-3" aria-hidden /> Access Granted
            </span>
          ) : status === "denied" ? (
            <span className="text-red-600 dark:text-red-400">{DENIED_TEXT}</span>
          ) : (
            <span className="text-muted">{row.description}</span>
          )}
        </div>
      </div>
      {status === "authorized" ? (
        <Check className="size-5 text-success" aria-label={`${row.name} granted`} />
      ) : checking ? (
        <Button size="sm" variant="outline" disabled>
          <Loader2 className="animate-spin" aria-hidden /> Checking...
        </Button>
      ) : status === "denied" ? (
        <Button size="sm" variant="outline" disabled={anyChecking} onClick={() => toast.info(row.settingsText)}>
          Open Settings
        </Button>
      ) : (
        <Button size="sm" disabled={anyChecking} onClick={onEnable}>
          Enable
        </Button>
      )}
    </li>
  );
}

export function PermissionsStep() {
  const { permissions, setPermissionStatus, setPermissionsSkipped, completeOnboarding } = useOnboarding();
  const [checking, setChecking] = useState<PermissionKind | null>(null);
  const [finishing, setFinishing] = useState(false);
  const allGranted = permissions.microphone === "authorized" && permissions.systemAudio === "authorized";

  const enable = async (row: RowSpec) => {
    setChecking(row.kind);
    try {
      const granted = await call(row.command);
      setPermissionStatus(row.kind, granted === true ? "authorized" : "denied");
    } catch (error) {
      console.error(row.failureLog, errorText(error));
      setPermissionStatus(row.kind, "denied");
    } finally {
      setChecking(null);
    }
  };

  const finish = async (skipped: boolean) => {
    if (skipped) setPermissionsSkipped(true);
    setFinishing(true);
    try {
      await completeOnboarding();
      pageReload.reload();
    } catch (error) {
      console.error("Failed to complete onboarding:", errorText(error));
      setFinishing(false);
    }
  };

  return (
    <StepLayout title="Grant Permissions" description="Velmora needs access to your microphone and system audio to record meetings">
      <div className="flex flex-col gap-6">
        <ul className="divide-y rounded-xl border bg-surface px-5 shadow-sm">
          {ROWS.map((row) => (
            <PermissionRow
              key={row.kind}
              row={row}
              status={permissions[row.kind]}
              checking={checking === row.kind}
              anyChecking={checking !== null}
              onEnable={() => void enable(row)}
            />
          ))}
        </ul>
        <div className="flex flex-col items-center gap-2">
          <Button size="lg" className="min-w-48" disabled={!allGranted || finishing} onClick={() => void finish(false)}>
            Finish Setup
          </Button>
          <Button variant="ghost" size="sm" disabled={finishing} onClick={() => void finish(true)}>
            I'll do this later
          </Button>
          {!allGranted && <p className="text-center text-xs text-subtle">{NO_PERMISSIONS_TEXT}</p>}
        </div>
      </div>
    </StepLayout>
  );
}
