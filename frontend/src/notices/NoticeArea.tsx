import { Toaster } from "sonner";
import { useTheme } from "@/theme/useTheme";

// Where the window's notices appear; follows the resolved theme.
export function NoticeArea() {
  const { resolvedTheme } = useTheme();
  return <Toaster position="bottom-center" closeButton richColors theme={resolvedTheme} />;
}
