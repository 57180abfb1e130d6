// Tells the user when secure storage of secrets is unavailable: asked once per load of
// the main window.
import { useEffect, useRef } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { toast } from "@/notices/notices";

export const SECURE_STORAGE_NOTICE_ID = "secure-storage-unavailable";
export const SECURE_STORAGE_NOTICE_TITLE = "Secure credential storage is unavailable";
export const SECURE_STORAGE_DEFAULT_TEXT =
  "Existing credentials were left unchanged. Restart after repairing the operating-system credential store.";

export async function showSecureStorageNotice(): Promise<void> {
  let status;
  try {
    status = await call("get_secure_storage_status");
  } catch (error) {
    console.error("[Layout] Failed to read secure storage status:", errorText(error));
    return;
  }
  if (!status || status.available !== false) return;
  toast.error(SECURE_STORAGE_NOTICE_TITLE, {
    id: SECURE_STORAGE_NOTICE_ID,
    description: status.error || SECURE_STORAGE_DEFAULT_TEXT,
    duration: Number.POSITIVE_INFINITY,
  });
}

export function useSecureStorageNotice(): void {
  const asked = useRef(false);
  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    void showSecureStorageNotice();
  }, []);
}
