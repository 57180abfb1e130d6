// What the three small windows share: a transparent page with one pill on it, which
// drags its window when pressed anywhere but on a button.
import { XIcon } from "lucide-react";
import { type ReactNode, useLayoutEffect } from "react";
import { errorText, startDragging } from "@/bridge";
import { cn } from "@/lib/utils";

// Makes the document and its body transparent, so only the pill shows on the desktop
// (before the first paint, so the window never flashes a background).
export function useTransparentWindow(): void {
  useLayoutEffect(() => {
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
  }, []);
}

// A press of the primary button outside any button starts moving the window.
export function dragUnlessButton(event: { button: number; target: EventTarget | null }, failureText: string): void {
  if (event.button !== 0) return;
  const target = event.target;
  if (target instanceof Element && target.closest("button")) return;
  startDragging().catch((error) => console.error(failureText, errorText(error)));
}

export function Pill({ children, dragFailure, className }: { children: ReactNode; dragFailure: string; className?: string }) {
  useTransparentWindow();
  return (
    <div className="h-screen w-screen bg-transparent p-1">
      <div
        className={cn(
          "flex h-full w-full items-center gap-3 rounded-full border border-white/15 bg-black px-3 text-white select-none dark:bg-stone-900",
          className,
        )}
        data-pill=""
        onMouseDown={(event) => dragUnlessButton(event, dragFailure)}
      >
        {children}
      </div>
    </div>
  );
}

export function PillButton({
  label,
  onClick,
  disabled,
  className,
  children,
}: {
  label: string;
  onClick: () => void;
  disabled?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
      className={cn(
        "flex size-8 shrink-0 cursor-pointer items-center justify-center rounded-full bg-white/10 text-white transition-colors",
        "hover:bg-white/20 disabled:cursor-default disabled:opacity-40 [&_svg]:size-4",
        className,
      )}
    >
      {children}
    </button>
  );
}

// The two prompts' pill: a red badge, three lines (a small kicker, the bold question,
// the small reason) and a red answer button with a cross beside it. Laid out for the
// prompt windows' 340 x 84: the question always shows whole; only the kicker and the
// reason may be cut (the reason after two lines, its full text on hover).
export function PromptPill({
  dragFailure,
  badge,
  kicker,
  question,
  reason,
  answer,
  dismiss,
  busy,
}: {
  dragFailure: string;
  badge: ReactNode;
  kicker: ReactNode;
  question: string;
  reason: string;
  answer: { label: string; icon: ReactNode; onClick: () => void };
  dismiss: { label: string; onClick: () => void };
  busy: boolean;
}) {
  return (
    <Pill dragFailure={dragFailure} className="gap-2 px-2.5">
      <span className="flex size-7 shrink-0 items-center justify-center rounded-full bg-red-600" aria-hidden>
        {badge}
      </span>
      <div className="flex min-w-0 flex-1 flex-col leading-tight">
        <span className="truncate text-[10px] text-white/70" data-prompt-kicker="">
          {kicker}
        </span>
        <span className="text-[13px] font-semibold whitespace-nowrap" data-prompt-question="">
          {question}
        </span>
        <span className="line-clamp-2 text-[11px] break-words text-white/70" title={reason} data-prompt-reason="">
          {reason}
        </span>
      </div>
      <button
        type="button"
        disabled={busy}
        onClick={answer.onClick}
        className="flex h-7 shrink-0 cursor-pointer items-center gap-1 rounded-full bg-red-600 px-2.5 text-xs font-medium hover:bg-red-700 disabled:cursor-default disabled:opacity-40"
      >
        {answer.icon} {answer.label}
      </button>
      <PillButton label={dismiss.label} disabled={busy} onClick={dismiss.onClick} className="size-7">
        <XIcon />
      </PillButton>
    </Pill>
  );
}
