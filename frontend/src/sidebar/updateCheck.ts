// The update check of a page load: the first of the About dialog and the update banner
// to need it asks `check_for_update`; every later caller gets the same answer. A failing
// check counts as "no update".
import { useEffect, useState } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import type { UpdateInfo } from "@/bridge/records";
import { LOCAL_KEYS } from "@/config";
import { readLocal, writeLocal } from "@/lib/storage";

let pending: Promise<UpdateInfo | null> | null = null;

export function checkForUpdateOnce(): Promise<UpdateInfo | null> {
  pending ??= call("check_for_update").then(
    (answer) => (answer && typeof answer.version === "string" && typeof answer.url === "string" ? answer : null),
    (error) => {
      console.error("Failed to check for updates:", errorText(error));
      return null;
    },
  );
  return pending;
}

// Tests only: forgets the answer, as a new page load would.
export function forgetUpdateCheckForTests(): void {
  pending = null;
}

export function useUpdateInfo(): UpdateInfo | null {
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    let live = true;
    void checkForUpdateOnce().then((answer) => live && setInfo(answer));
    return () => {
      live = false;
    };
  }, []);
  return info;
}

// The version whose banner the user hid; an unreadable store counts as none.
export function dismissedUpdateVersion(): string | null {
  return readLocal(LOCAL_KEYS.updateDismissedVersion);
}

// A store that refuses the write keeps nothing; the banner hides all the same.
export function dismissUpdateVersion(version: string): void {
  writeLocal(LOCAL_KEYS.updateDismissedVersion, version);
}

// Opens the update's page in the user's browser; a failure is ignored.
export function openUpdatePage(info: UpdateInfo): void {
  call("open_external_url", { url: info.url }).catch((error) =>
    console.error("Failed to open the update page:", errorText(error)),
  );
}
