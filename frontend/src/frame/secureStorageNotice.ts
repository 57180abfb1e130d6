// Tells the user when secure storage of secrets is unavailable: asked once per load of
// the main window, and shown until the user closes it (then not again in this run).
import { useEffect, useRef } from "react";
import { errorText } from "@/bridge";
import { call } from "@/bridge/catalogue";
import { showUntilClosed } from "@/notices/notices";

export const SECURE_STORAGE_NOTICE_ID = "secure-storage-unavailable";
export const SECURE_STORAGE_NOTICE_TITLE = "Secure credential storage is unavailable";
export const SECURE_STORAGE_DEFAULT_TEXT =
  "Existing credentials were left unchanged. Restart after repairing the operating-system credential store.";

// The notice's text: the back end's, without the notice's own title when it opens with
// it (the title is not said twice); the default when nothing else is left.
export function secureStorageDescription(error: string | null | undefined): string {
  let text = (error ?? "").trim();
  if (text.toLowerCase().startsWith(SECURE_STORAGE_NOTICE_TITLE.toLowerCase())) {
    text = text.slice(SECURE_STORAGE_NOTICE_TITLE.length).replace(/^[.:;,]?\s*/, "");
  }
  return text || SECURE_STORAGE_DEFAULT_TEXT;
}

export async function showSecureStorageNotice(): Promise<void> {
  let status;
  try {
    status = await call("get_secure_storage_status");
  } catch (error) {
    console.error("[Layout] Failed to read secure storage status:", errorText(error));
    return;
  }
  if (!status || status.available !== false) return;
  showUntilClosed("error", SECURE_STORAGE_NOTICE_TITLE, {
    id: SECURE_STORAGE_NOTICE_ID,
    description: secureStorageDescription(status.error),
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
