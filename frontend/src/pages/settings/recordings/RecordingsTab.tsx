// Recordings: how recordings are saved, the recording-start reminder, live
// transcription, the background recorder and the default audio devices. Every change
// saves at once; the tab's one busy mark covers both save routines.
import { FolderOpen } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { RecordingPreferences } from "@/bridge/records";
import { SettingRow, SettingsSection, SwitchRow } from "@/components/SettingsLayout";
import { Button } from "@/components/ui/button";
import { toast } from "@/notices/notices";
import { AudioDeviceChooser } from "./AudioDeviceChooser";
import { BackgroundRecorderSection } from "./BackgroundRecorderSection";
import { readReminderFlag, writeReminderFlag } from "./reminderFlag";

const STARTING_PREFERENCES: RecordingPreferences = {
  save_folder: "",
  auto_save: true,
  file_format: "mp4",
  processing_mode: "post_call",
  preferred_mic_device: null,
  preferred_system_device: null,
};

// Audio is saved in the post-call mode whatever `auto_save` says.
export function savesAudio(prefs: RecordingPreferences): boolean {
  return prefs.processing_mode === "post_call" || prefs.auto_save;
}

function log(what: string) {
  return (error: unknown) => console.error(`[Settings] Failed to ${what}:`, errorText(error));
}

export function RecordingsTab() {
  const [prefs, setPrefs] = useState<RecordingPreferences>(STARTING_PREFERENCES);
  const [loaded, setLoaded] = useState(false);
  const [busy, setBusy] = useState(false);
  const [reminder, setReminder] = useState(true);

  useEffect(() => {
    let current = true;
    (async () => {
      try {
        const answer = await call("get_recording_preferences");
        if (current) setPrefs({ ...STARTING_PREFERENCES, ...answer });
      } catch (error) {
        log("load recording preferences")(error);
        try {
          const folder = await call("get_default_recordings_folder_path");
          if (current) setPrefs((prev) => ({ ...prev, save_folder: folder }));
        } catch (second) {
          log("load the default recordings folder")(second);
        }
      } finally {
        if (current) setLoaded(true);
      }
    })();
    readReminderFlag().then((on) => current && setReminder(on), log("read the recording reminder flag"));
    return () => {
      current = false;
    };
  }, []);

  const save = async (next: RecordingPreferences) => {
    setPrefs(next);
    setBusy(true);
    try {
      await call("set_recording_preferences", { preferences: next });
      toast.success("Device preferences saved", {
        description: `Microphone: ${next.preferred_mic_device ?? "Default"}, System Audio: ${next.preferred_system_device ?? "Default"}`,
      });
    } catch (error) {
      toast.error("Failed to save device preferences", { description: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  const changeAudioSaving = (on: boolean) => {
    if (prefs.processing_mode === "post_call" && !on) {
      toast.info("Audio saving is required for post-call transcription");
      return;
    }
    void save({ ...prefs, auto_save: on });
  };

  const changeLive = (on: boolean) =>
    void save(on ? { ...prefs, processing_mode: "live_beta" } : { ...prefs, processing_mode: "post_call", auto_save: true });

  const changeReminder = async (on: boolean) => {
    setReminder(on);
    try {
      await writeReminderFlag(on);
      toast.success("Preference saved");
    } catch (error) {
      log("save the recording reminder flag")(error);
      toast.error("Failed to save preference");
    }
  };

  const openFolder = () => call("open_recordings_folder").catch(log("open the recordings folder"));

  if (!loaded) {
    return (
      <div className="flex flex-col gap-3" aria-busy="true">
        <div className="h-6 animate-pulse rounded bg-accent-soft" />
        <div className="h-6 animate-pulse rounded bg-accent-soft" />
      </div>
    );
  }

  const saving = savesAudio(prefs);
  const postCall = prefs.processing_mode === "post_call";
  return (
    <>
      <SettingsSection title="Recording" description="Configure how recordings are captured and saved during meetings.">
        <SwitchRow
          label="Save audio recordings"
          description="Automatically save audio files when recording stops."
          checked={saving}
          disabled={busy || postCall}
          onChange={changeAudioSaving}
        />
        {saving ? (
          <>
            <SettingRow
              label="Save location"
              description={<span className="font-mono text-xs">{prefs.save_folder || "Default folder"}</span>}
            >
              <Button variant="outline" size="sm" onClick={() => void openFolder()}>
                <FolderOpen />
                Open folder
              </Button>
            </SettingRow>
            <SettingRow
              label={`File format: ${prefs.file_format.toUpperCase()} files`}
              description={`Recordings are saved with a timestamp: recording_YYYYMMDD_HHMMSS.${prefs.file_format}`}
            />
          </>
        ) : (
          <p className="py-3 text-sm text-amber-700 dark:text-amber-300" role="status">
            Audio saving is off. Enable "Save audio recordings" to keep your meeting audio.
          </p>
        )}
        <SwitchRow
          label="Recording start notification"
          description="Show a reminder to inform participants when recording starts."
          checked={reminder}
          onChange={(on) => void changeReminder(on)}
        />
        <SwitchRow
          label="Live transcription (beta)"
          description="Off by default. When off, Velmora records first and transcribes with Parakeet after the call."
          checked={prefs.processing_mode === "live_beta"}
          disabled={busy}
          onChange={changeLive}
        />
      </SettingsSection>
      <BackgroundRecorderSection busy={busy} setBusy={setBusy} />
      <SettingsSection
        title="Default audio devices"
        description="Set your preferred microphone and system audio devices. They are selected automatically when a new recording starts."
      >
        <AudioDeviceChooser
          micDevice={prefs.preferred_mic_device}
          systemDevice={prefs.preferred_system_device}
          disabled={busy}
          onChange={({ micDevice, systemDevice }) =>
            void save({ ...prefs, preferred_mic_device: micDevice, preferred_system_device: systemDevice })
          }
        />
      </SettingsSection>
    </>
  );
}
