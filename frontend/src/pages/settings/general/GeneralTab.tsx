// General: the app theme, the recording notifications switch and where the data lives.
import { FolderOpen } from "lucide-react";
import { ToggleGroup } from "radix-ui";
import { useEffect, useRef, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { SettingRow, SettingsSection } from "@/components/SettingsLayout";
import { Button } from "@/components/ui/button";
import { Switch } from "@/components/ui/switch";
import { useConfig } from "@/state/ConfigContext";
import type { ThemeMode } from "@/theme/theme";

const THEMES: { value: ThemeMode; label: string }[] = [
  { value: "system", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export function GeneralTab() {
  const { themeMode, setThemeMode, notificationSettings, storageLocations, isLoadingPreferences, loadPreferences, updateNotificationSettings } =
    useConfig();
  const [notificationsOn, setNotificationsOn] = useState<boolean | null>(null);
  const lastSaved = useRef<boolean | null>(null);
  const [asked, setAsked] = useState(false);

  useEffect(() => {
    loadPreferences().finally(() => setAsked(true));
  }, [loadPreferences]);

  // The switch follows the shared settings: on when both recording notices are on, and
  // on when loading ended without settings. Its first value counts as saved.
  useEffect(() => {
    let next: boolean | null = null;
    if (notificationSettings) {
      const prefs = notificationSettings.notification_preferences;
      next = Boolean(prefs?.show_recording_started && prefs?.show_recording_stopped);
    } else if (asked && !isLoadingPreferences) {
      next = true;
    }
    if (next === null) return;
    setNotificationsOn(next);
    if (lastSaved.current === null || notificationSettings) lastSaved.current = next;
  }, [notificationSettings, isLoadingPreferences, asked]);

  const changeNotifications = async (on: boolean) => {
    setNotificationsOn(on);
    if (on === lastSaved.current || !notificationSettings) return;
    const next = {
      ...notificationSettings,
      notification_preferences: { ...notificationSettings.notification_preferences, show_recording_started: on, show_recording_stopped: on },
    };
    try {
      await updateNotificationSettings(next);
      lastSaved.current = on;
    } catch (error) {
      console.error("[Settings] Failed to save notification settings:", errorText(error));
    }
  };

  const stillLoading = (isLoadingPreferences && !notificationSettings && !storageLocations.recordings) || notificationsOn === null;
  if (stillLoading) return <p className="text-sm text-muted">Loading preferences…</p>;

  const openFolder = () =>
    call("open_recordings_folder").catch((error) => console.error("[Settings] Failed to open recordings folder:", errorText(error)));

  return (
    <>
      <SettingsSection title="Appearance">
        <SettingRow label="App theme" description="Use your system appearance by default, or choose a fixed app theme.">
          <ToggleGroup.Root
            type="single"
            value={themeMode}
            onValueChange={(value) => value && setThemeMode(value as ThemeMode)}
            aria-label="App theme"
            className="inline-flex rounded-md border border-input bg-surface p-0.5"
          >
            {THEMES.map(({ value, label }) => (
              <ToggleGroup.Item
                key={value}
                value={value}
                className="rounded px-3 py-1 text-sm text-muted data-[state=on]:bg-accent data-[state=on]:text-accent-foreground"
              >
                {label}
              </ToggleGroup.Item>
            ))}
          </ToggleGroup.Root>
        </SettingRow>
        <SettingRow label="Notifications" description="Show a notification when recording starts and stops.">
          <Switch aria-label="Notifications" checked={notificationsOn} onCheckedChange={(on) => void changeNotifications(on)} />
        </SettingRow>
      </SettingsSection>
      <SettingsSection title="Data storage" description="See where Velmora stores your data. Everything stays on this machine.">
        <SettingRow
          label="Meeting recordings"
          description={<span className="font-mono text-xs" data-recordings-folder="">{storageLocations.recordings || "Loading..."}</span>}
        >
          <Button variant="outline" size="sm" onClick={() => void openFolder()}>
            <FolderOpen />
            Open folder
          </Button>
        </SettingRow>
        <p className="pt-3 text-sm text-muted">The database and AI models are stored in the app's data directory.</p>
      </SettingsSection>
    </>
  );
}
