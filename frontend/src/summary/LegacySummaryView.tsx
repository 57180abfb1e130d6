// A summary in the older sectioned form, read-only: the summary sections under
// "Summary", the action items as a checklist kept per meeting, the decisions, and every
// other section under its own title. People and topics are the header's.
import { useEffect, useState } from "react";
import { cn } from "@/lib/utils";
import { type DoneItems, readDoneItems, toggleDoneItem } from "./actionItems";
import { type LegacyBlock, type LegacySummary, legacySections, sectionKind, splitTrailingMark } from "./summaryForms";

type Jump = (seconds: number) => void;

function JumpButton({ label, seconds, onJump, subtle }: { label: string; seconds: number; onJump: Jump; subtle?: boolean }) {
  return (
    <button
      type="button"
      aria-label={`Jump to transcript at ${label}`}
      onClick={(event) => {
        event.stopPropagation();
        event.preventDefault();
        onJump(seconds);
      }}
      className={cn(
        "ml-2 rounded px-1.5 py-0.5 font-mono text-[11px] text-accent hover:bg-accent-soft",
        subtle && "opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 focus:opacity-100",
      )}
    >
      {label}
    </button>
  );
}

function SummaryBlock({ block }: { block: LegacyBlock }) {
  const text = block.content ?? "";
  if (block.type === "heading1") return <h2 className="mt-4 text-lg font-semibold">{text}</h2>;
  if (block.type === "heading2") return <h3 className="mt-3 text-base font-semibold">{text}</h3>;
  if (block.type === "bullet") return <li className="ml-5 list-disc">{text}</li>;
  return <p>{text}</p>;
}

function MarkedLine({ block, bullet, onJump }: { block: LegacyBlock; bullet: boolean; onJump: Jump }) {
  const mark = splitTrailingMark(block.content);
  return (
    <li className={cn("group", bullet ? "ml-5 list-disc" : "list-none")}>
      {mark.text}
      {mark.label && mark.seconds !== null && <JumpButton label={mark.label} seconds={mark.seconds} onJump={onJump} subtle />}
    </li>
  );
}

export function LegacySummaryView({ summary, meetingId, onJump }: { summary: LegacySummary; meetingId: string; onJump: Jump }) {
  const [done, setDone] = useState<DoneItems>({});
  useEffect(() => setDone(meetingId ? readDoneItems(meetingId) : {}), [meetingId]);

  const sections = legacySections(summary).map((section) => ({ ...section, kind: sectionKind(section.key, section.title) }));
  const summaries = sections.filter((s) => s.kind === "summary");
  const actions = sections.filter((s) => s.kind === "action").flatMap((s) => s.blocks);
  const decisions = sections.filter((s) => s.kind === "decision").flatMap((s) => s.blocks);
  const others = sections.filter((s) => s.kind === "other");
  const doneCount = actions.filter((block) => done[block.id]).length;

  return (
    <div className="flex flex-col gap-6 text-sm leading-relaxed" data-summary-form="legacy">
      {summaries.length > 0 && (
        <section>
          <h2 className="mb-2 text-base font-semibold">Summary</h2>
          <div className="flex flex-col gap-1.5">
            {summaries.flatMap((s) => s.blocks).map((block) => (
              <SummaryBlock key={block.id} block={block} />
            ))}
          </div>
        </section>
      )}
      {actions.length > 0 && (
        <section>
          <h2 className="mb-2 flex items-center gap-2 text-base font-semibold">
            Action Items
            <span className="text-xs font-normal text-subtle tabular-nums" data-action-count="">
              {doneCount}/{actions.length}
            </span>
          </h2>
          <ul className="divide-y rounded-lg border">
            {actions.map((block) => {
              const mark = splitTrailingMark(block.content);
              const checked = !!done[block.id];
              return (
                <li key={block.id} className="flex items-center gap-3 px-3 py-2">
                  <input
                    type="checkbox"
                    aria-label={mark.text || "No description"}
                    checked={checked}
                    onChange={(event) => setDone((now) => toggleDoneItem(meetingId, now, block.id, event.target.checked))}
                  />
                  <span className={cn("flex-1", checked && "text-subtle line-through")}>
                    {mark.text || <em>No description</em>}
                  </span>
                  {mark.label && mark.seconds !== null && <JumpButton label={mark.label} seconds={mark.seconds} onJump={onJump} />}
                </li>
              );
            })}
          </ul>
        </section>
      )}
      {decisions.length > 0 && (
        <section>
          <h2 className="mb-2 flex items-center gap-2 text-base font-semibold">
            Key Decisions <span className="text-xs font-normal text-subtle tabular-nums">{decisions.length}</span>
          </h2>
          <ul className="flex flex-col gap-1">
            {decisions.map((block) => (
              <MarkedLine key={block.id} block={block} bullet onJump={onJump} />
            ))}
          </ul>
        </section>
      )}
      {others.map((section) => (
        <section key={section.key}>
          <h2 className="mb-2 text-base font-semibold">{section.title}</h2>
          <ul className="flex flex-col gap-1">
            {section.blocks.map((block) => (
              <MarkedLine key={block.id} block={block} bullet={block.type === "bullet"} onJump={onJump} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
