import { Toaster } from "sonner";
import { useTheme } from "@/theme/useTheme";

// Where the window's notices appear: bottom centre, with a close button, coloured by
// kind, following the resolved theme.
export function NoticeArea() {
  const { resolvedTheme } = useTheme();
  return (
    <Toaster
      position="bottom-center"
      closeButton
      richColors
      theme={resolvedTheme}
      toastOptions={{ classNames: { toast: "font-sans", title: "font-semibold", description: "leading-snug" } }}
    />
  );
}
