import { useRef } from "react";
import { Toaster } from "sonner";
import { NOTICES_BOTTOM } from "@/lib/bottomStack";
import { useTheme } from "@/theme/useTheme";
import { NOTICE_GAP_PX, useNoticeRoom } from "./noticeRoom";

// Where the window's notices appear: bottom centre, with a close button, coloured by
// kind, following the resolved theme. At the bottom they sit above the progress panel
// and the recording page's controls, so neither hides the other. Every notice of a
// stack is shown whole (a stack that opened under the pointer would grow over the page),
// and the page keeps clear of the room they take (`useNoticeRoom`).
export function NoticeArea() {
  const { resolvedTheme } = useTheme();
  const area = useRef<HTMLElement | null>(null);
  useNoticeRoom(area);
  return (
    <Toaster
      ref={area}
      position="bottom-center"
      closeButton
      richColors
      expand
      gap={NOTICE_GAP_PX}
      theme={resolvedTheme}
      offset={{ bottom: NOTICES_BOTTOM }}
      toastOptions={{ classNames: { toast: "font-sans", title: "font-semibold", description: "leading-snug" } }}
    />
  );
}
