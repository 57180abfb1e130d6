// The notice after a recording started from the recording page, asking the user to tell
// the participants; "Don't show this again" stores false under
// "show_recording_notification" in "preferences.json".
import { useState } from "react";
import { errorText, invoke } from "@/bridge";
import { GlyphText } from "@/components/Glyph";
import { Button } from "@/components/ui/button";
import { toast } from "@/notices/notices";

export const PREFERENCES_STORE = "preferences.json";
export const SHOW_RECORDING_NOTIFICATION_KEY = "show_recording_notification";
const NOTICE_MS = 10_000;

function NoticeBody({ onDone }: { onDone: (dontShowAgain: boolean) => void }) {
  const [dontShow, setDontShow] = useState(false);
  return (
    <div className="flex flex-col gap-2">
      <p>Inform all participants this meeting is being recorded.</p>
      <label className="flex items-center gap-2 text-xs">
        <input type="checkbox" checked={dontShow} onChange={(e) => setDontShow(e.target.checked)} />
        Don't show this again
      </label>
      <Button size="sm" onClick={() => onDone(dontShow)}>
        I've Notified Participants
      </Button>
    </div>
  );
}

export async function showRecordingStartedNotice(): Promise<void> {
  try {
    const stored = await invoke("plugin:store|get", { store: PREFERENCES_STORE, key: SHOW_RECORDING_NOTIFICATION_KEY });
    if (stored === false) return;
    const id = toast.info(<GlyphText text="🔴 Recording Started" />, {
      duration: NOTICE_MS,
      position: "bottom-right",
      description: (
        <NoticeBody
          onDone={(dontShowAgain) => {
            const store = dontShowAgain
              ? invoke("plugin:store|set", { store: PREFERENCES_STORE, key: SHOW_RECORDING_NOTIFICATION_KEY, value: false }).then(() =>
                  invoke("plugin:store|save", { store: PREFERENCES_STORE }),
                )
              : Promise.resolve();
            store.catch((error) => console.error("[RecordingPage] Failed to store the notice choice:", errorText(error)));
            toast.dismiss(id);
          }}
        />
      ),
    });
  } catch (error) {
    console.error("[RecordingPage] Failed to show the recording notice:", errorText(error));
  }
}
