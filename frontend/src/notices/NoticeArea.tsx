import { Toaster } from "sonner";
import { NOTICES_BOTTOM } from "@/frame/bottomStack";
import { useTheme } from "@/theme/useTheme";

// Where the window's notices appear: bottom centre, with a close button, coloured by
// kind, following the resolved theme. At the bottom they sit above the progress panel
// and the recording page's controls, so neither hides the other.
export function NoticeArea() {
  const { resolvedTheme } = useTheme();
  return (
    <Toaster
      position="bottom-center"
      closeButton
      richColors
      theme={resolvedTheme}
      offset={{ bottom: NOTICES_BOTTOM }}
      toastOptions={{ classNames: { toast: "font-sans", title: "font-semibold", description: "leading-snug" } }}
    />
  );
}
