// "Context for the summary" under the transcript: attendees and extra context (stored by
// themselves), a send button inside the context field, and a line that says what a
// send would do.
import { ArrowUp, Loader2, Sparkles } from "lucide-react";
import type { KeyboardEvent } from "react";
import { Input } from "@/components/ui/input";
import { Textarea } from "@/components/ui/textarea";
import { cn } from "@/lib/utils";

export interface ComposerProps {
  attendees: string;
  context: string;
  onAttendees: (value: string) => void;
  onContext: (value: string) => void;
  hasSummary: boolean;
  running: boolean;
  changedSinceLastUse: boolean;
  onSend: () => void;
}

export function composerHint(p: Pick<ComposerProps, "attendees" | "context" | "hasSummary" | "running" | "changedSinceLastUse">): string {
  const text = p.attendees.trim() !== "" || p.context.trim() !== "";
  if (p.running) return "Generating…";
  if (p.hasSummary && text) return p.changedSinceLastUse ? "Ctrl+Enter to regenerate with this context" : "Saved with this meeting";
  if (p.hasSummary) return "Add details, then regenerate to include them";
  return text ? "Ctrl+Enter to generate the summary with this" : "Used the next time you generate";
}

export function SummaryContextComposer(p: ComposerProps) {
  const text = p.attendees.trim() !== "" || p.context.trim() !== "";
  const enabled = !p.running && (!p.hasSummary || text);
  const label = p.hasSummary ? "Regenerate summary with this context" : "Generate summary";
  const Icon = p.running ? Loader2 : p.hasSummary ? ArrowUp : Sparkles;
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && event.ctrlKey && enabled) {
      event.preventDefault();
      p.onSend();
    }
  };
  return (
    <div className="flex flex-col gap-2 border-t px-4 py-3" data-context-composer="">
      <div className="text-xs font-semibold text-subtle">Context for the summary</div>
      <Input
        aria-label="Attendees"
        placeholder="Attendees (names, roles)"
        value={p.attendees}
        onChange={(event) => p.onAttendees(event.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="relative">
        <Textarea
          aria-label="Context"
          className="min-h-16 resize-y pr-12"
          placeholder="Meeting overview, objective, terms the AI should get right…"
          value={p.context}
          onChange={(event) => p.onContext(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          aria-label={label}
          title={`${label} (Ctrl+Enter)`}
          disabled={!enabled}
          onClick={p.onSend}
          className={cn(
            "absolute right-2 bottom-2 inline-flex size-8 items-center justify-center rounded-full bg-accent text-accent-foreground",
            "disabled:opacity-40",
          )}
        >
          <Icon className={cn("size-4", p.running && "animate-spin")} aria-hidden />
        </button>
      </div>
      <div className="text-[11px] text-subtle" data-composer-hint="">
        {composerHint(p)}
      </div>
    </div>
  );
}
