// The audio device chooser: a microphone and a system-audio select filled from
// `get_audio_devices`, a refresh button, and the capture-method choice when the back
// end offers more than one method.
import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { AudioBackendInfo, AudioDevice } from "@/bridge/records";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { DEFAULT_CHOICE, choiceToPreference, deviceChoiceValue, splitDevices } from "./deviceChoice";

export interface DeviceSelection {
  micDevice: string | null;
  systemDevice: string | null;
}

interface Props extends DeviceSelection {
  onChange: (selection: DeviceSelection) => void;
  disabled?: boolean;
}

export function AudioDeviceChooser({ micDevice, systemDevice, onChange, disabled = false }: Props) {
  const [devices, setDevices] = useState<AudioDevice[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [backends, setBackends] = useState<AudioBackendInfo[]>([]);
  const [currentBackend, setCurrentBackend] = useState("");

  const list = useCallback(async () => {
    try {
      setDevices(await call("get_audio_devices"));
      setFailed(false);
    } catch (error) {
      console.error("[AudioDevices] Failed to load audio devices:", errorText(error));
      setDevices((prev) => prev ?? []);
      setFailed(true);
    }
  }, []);

  useEffect(() => {
    void list();
  }, [list]);

  useEffect(() => {
    if (disabled) return;
    Promise.all([call("get_audio_backend_info"), call("get_current_audio_backend")]).then(
      ([info, current]) => {
        setBackends(info);
        setCurrentBackend(current);
      },
      () => setBackends([]),
    );
  }, [disabled]);

  const refresh = async () => {
    setRefreshing(true);
    await list();
    setRefreshing(false);
  };

  if (devices === null) return <div className="h-40 animate-pulse rounded-lg bg-accent-soft" data-devices-loading="" />;
  const { inputs, outputs } = splitDevices(devices);

  return (
    <div className="flex flex-col gap-4" data-device-chooser="">
      <div className="flex items-center justify-between">
        <span className="text-sm font-medium">Audio Devices</span>
        <Button variant="ghost" size="icon" aria-label="Refresh devices" disabled={refreshing || disabled} onClick={() => void refresh()}>
          <RefreshCw className={refreshing ? "animate-spin" : undefined} />
        </Button>
      </div>
      {failed && (
        <div role="alert" className="rounded-md border border-red-500/30 bg-red-500/10 p-3 text-sm text-red-700 dark:text-red-300">
          Failed to load audio devices. Please check your system audio settings.
        </div>
      )}
      <DeviceSelect
        label="Microphone"
        defaultLabel="Default Microphone"
        placeholder="Select Microphone"
        emptyText="No microphone devices found"
        devices={inputs}
        value={micDevice}
        disabled={disabled}
        onPick={(value) => onChange({ micDevice: value, systemDevice })}
      />
      <DeviceSelect
        label="System Audio"
        defaultLabel="Default System Audio"
        placeholder="Select System Audio"
        emptyText="No system audio devices found"
        devices={outputs}
        value={systemDevice}
        disabled={disabled}
        onPick={(value) => onChange({ micDevice, systemDevice: value })}
      />
      {!disabled && backends.length > 1 && (
        <div className="text-sm" data-capture-method="">
          Capture method: {backends.find((b) => b.id === currentBackend)?.name ?? currentBackend}
        </div>
      )}
      <ul className="flex flex-col gap-1 text-xs text-muted">
        <li>
          • <strong>Microphone:</strong> Records your voice and ambient sound
        </li>
        <li>
          • <strong>System Audio:</strong> Records computer audio (music, calls, etc.)
        </li>
      </ul>
    </div>
  );
}

function DeviceSelect(props: {
  label: string;
  defaultLabel: string;
  placeholder: string;
  emptyText: string;
  devices: AudioDevice[];
  value: string | null;
  disabled: boolean;
  onPick: (value: string | null) => void;
}) {
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{props.label}</span>
      <Select value={props.value ?? DEFAULT_CHOICE} disabled={props.disabled} onValueChange={(value) => props.onPick(choiceToPreference(value))}>
        <SelectTrigger aria-label={props.label}>
          <SelectValue placeholder={props.placeholder} />
        </SelectTrigger>
        <SelectContent>
          <SelectItem value={DEFAULT_CHOICE}>{props.defaultLabel}</SelectItem>
          {props.devices.map((device) => (
            <SelectItem key={deviceChoiceValue(device)} value={deviceChoiceValue(device)}>
              {device.name}
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
      {props.devices.length === 0 && <span className="text-xs text-muted">{props.emptyText}</span>}
    </div>
  );
}
