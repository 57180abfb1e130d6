// The About dialog: the application's icon, name and version, a link to a known update,
// and what sets the program apart.
import { useEffect, useState } from "react";
import { errorText, getVersion } from "@/bridge";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { VisuallyHidden } from "@/components/ui/visually-hidden";
import { FALLBACK_APP_VERSION } from "@/config";
import { openUpdatePage, useUpdateInfo } from "./updateCheck";

export const ABOUT_FEATURES: readonly { title: string; text: string }[] = [
  { title: "Privacy-first", text: "Your data & AI processing workflow can now stay within your premise. No cloud, no leaks." },
  {
    title: "Use Any Model",
    text: "Prefer local open-source model? Great. Want to plug in an external API? Also fine. No lock-in.",
  },
  { title: "Cost-Smart", text: "Avoid pay-per-minute bills by running models locally (or pay only for the calls you choose)." },
  { title: "Works everywhere", text: "Google Meet, Zoom, Teams-online or offline." },
];

function useAppVersion(): string {
  const [version, setVersion] = useState(FALLBACK_APP_VERSION);
  useEffect(() => {
    let live = true;
    getVersion().then(
      (answer) => live && typeof answer === "string" && setVersion(answer),
      (error) => console.error("Failed to read the application version:", errorText(error)),
    );
    return () => {
      live = false;
    };
  }, []);
  return version;
}

function AboutContent() {
  const version = useAppVersion();
  const update = useUpdateInfo();
  return (
    <div className="flex flex-col items-center gap-5 text-center">
      <div className="flex flex-col items-center gap-2">
        <img src="/app-icon.png" alt="" width={64} height={64} className="size-16 rounded-2xl" />
        <h2 className="text-2xl font-semibold tracking-tight">Velmora</h2>
        <p className="text-sm text-subtle tabular-nums" data-app-version="">
          {" v"}
          {version}
        </p>
        {update && (
          <button
            type="button"
            onClick={() => openUpdatePage(update)}
            className="text-xs font-medium text-blue-600 underline-offset-2 hover:underline dark:text-blue-400"
          >
            Update to v{update.version} available
          </button>
        )}
        <p className="max-w-sm text-sm text-muted">Real-time notes and summaries that never leave your machine.</p>
      </div>
      <section className="w-full text-left" aria-labelledby="about-different">
        <h3 id="about-different" className="mb-2 text-xs font-semibold tracking-wide text-subtle uppercase">
          What makes Velmora different
        </h3>
        <div className="grid grid-cols-2 gap-2.5">
          {ABOUT_FEATURES.map((feature) => (
            <div key={feature.title} className="rounded-lg border bg-canvas/60 p-3">
              <div className="text-sm font-semibold">{feature.title}</div>
              <p className="mt-1 text-xs leading-relaxed text-muted">{feature.text}</p>
            </div>
          ))}
        </div>
      </section>
      <p className="text-xs text-faint">Private local build</p>
    </div>
  );
}

export function AboutDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-xl">
        <VisuallyHidden>
          <DialogTitle>About Velmora</DialogTitle>
          <DialogDescription>The application's version and what it offers.</DialogDescription>
        </VisuallyHidden>
        {open && <AboutContent />}
      </DialogContent>
    </Dialog>
  );
}
