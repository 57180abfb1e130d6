// "Update · vX": a newer version is published and the user has not hidden its banner.
import { Download, X } from "lucide-react";
import { useState } from "react";
import type { UpdateInfo } from "@/bridge/records";
import { Tooltip, TooltipContent, TooltipTrigger } from "@/components/ui/tooltip";
import { dismissUpdateVersion, dismissedUpdateVersion, openUpdatePage } from "./updateCheck";

export function UpdateBanner({ update }: { update: UpdateInfo | null }) {
  const [hiddenVersion, setHiddenVersion] = useState(dismissedUpdateVersion);
  if (!update || hiddenVersion === update.version) return null;

  const open = () => openUpdatePage(update);
  const hide = () => {
    dismissUpdateVersion(update.version);
    setHiddenVersion(update.version);
  };
  return (
    <div
      data-banner="update"
      className="flex items-center gap-1 rounded-lg border border-blue-500/30 bg-blue-500/10 text-xs text-blue-800 dark:text-blue-300"
    >
      <Tooltip>
        <TooltipTrigger asChild>
          <div
            role="button"
            tabIndex={0}
            onClick={open}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                open();
              }
            }}
            className="flex min-w-0 flex-1 cursor-pointer items-center gap-2 rounded-lg px-2.5 py-2 outline-none focus-visible:ring-2 focus-visible:ring-ring"
          >
            <Download className="size-3.5 shrink-0" aria-hidden />
            <span className="truncate font-medium">Update · v{update.version}</span>
            <span className="ml-auto shrink-0 font-semibold underline underline-offset-2">Download</span>
          </div>
        </TooltipTrigger>
        <TooltipContent side="right">Update available: download Velmora v{update.version}</TooltipContent>
      </Tooltip>
      <Tooltip>
        <TooltipTrigger asChild>
          <button
            type="button"
            aria-label="Hide this update"
            onClick={hide}
            className="mr-1 rounded p-1 opacity-70 transition-opacity hover:opacity-100"
          >
            <X className="size-3" aria-hidden />
          </button>
        </TooltipTrigger>
        <TooltipContent side="right">Hide until the next version</TooltipContent>
      </Tooltip>
    </div>
  );
}
