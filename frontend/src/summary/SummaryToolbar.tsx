// The summary toolbar: Stop while a run goes, else Generate/Regenerate (with its Ollama
// check), "AI Model" and the template menu; labelled at the top of the panel, compact
// (icons, and the word "Regenerate") in the header once a summary is shown.
import { Check, FileText, Loader2, RefreshCw, Settings2, Sparkles, Square } from "lucide-react";
import { DropdownMenu } from "radix-ui";
import { useState } from "react";
import { useLocation } from "wouter";
import { Button } from "@/components/ui/button";
import type { TemplateEntry } from "./useSummaryContext";

export interface SummaryToolbarProps {
  compact: boolean;
  hasSummary: boolean;
  running: boolean;
  // A start is in progress (its checks or its request): Generate is disabled.
  starting?: boolean;
  onStop: () => void;
  // The toolbar's own model check, then the generate request.
  onGenerate: () => Promise<void>;
  onOpenModelSettings: () => void;
  templates: TemplateEntry[];
  selectedTemplate: string;
  onPickTemplate: (id: string) => void;
}

export const TEMPLATE_SETTINGS_PATH = "/settings?tab=summaryModels&section=templates";

export function SummaryToolbar(props: SummaryToolbarProps) {
  const { compact, hasSummary, running } = props;
  const [checking, setChecking] = useState(false);
  const [, navigate] = useLocation();
  const size = compact ? "sm" : "default";

  return (
    <div className="flex items-center gap-2" data-summary-toolbar={compact ? "compact" : "full"}>
      {running ? (
        <Button variant="red" size={size} title="Stop summary generation" onClick={props.onStop}>
          <Square /> Stop
        </Button>
      ) : (
        <Button
          size={size}
          variant={hasSummary ? "outline" : "default"}
          disabled={checking || props.starting}
          title={checking ? "Checking models..." : hasSummary ? "Regenerate the summary with the current context and template" : "Generate AI Summary"}
          onClick={async () => {
            setChecking(true);
            try {
              await props.onGenerate();
            } finally {
              setChecking(false);
            }
          }}
        >
          {checking ? (
            <>
              <Loader2 className="animate-spin" /> Processing...
            </>
          ) : hasSummary ? (
            <>
              <RefreshCw /> Regenerate
            </>
          ) : (
            <>
              <Sparkles /> Generate Summary
            </>
          )}
        </Button>
      )}
      <Button variant="outline" size={compact ? "sm" : "default"} title="Summary Settings" aria-label="AI Model" onClick={props.onOpenModelSettings}>
        <Settings2 />
        {!compact && "AI Model"}
      </Button>
      {props.templates.length > 0 && (
        <DropdownMenu.Root>
          <DropdownMenu.Trigger asChild>
            <Button variant="outline" size={compact ? "sm" : "default"} title="Select summary template" aria-label="Template">
              <FileText />
              {!compact && "Template"}
            </Button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content align="start" className="z-50 min-w-56 rounded-lg border bg-surface p-1 text-sm shadow-lg">
              {props.templates.map((template) => (
                <DropdownMenu.Item
                  key={template.id}
                  title={template.description}
                  onSelect={() => props.onPickTemplate(template.id)}
                  className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-accent-soft"
                >
                  <Check className={template.id === props.selectedTemplate ? "size-4" : "invisible size-4"} aria-hidden />
                  {template.name}
                </DropdownMenu.Item>
              ))}
              <DropdownMenu.Separator className="my-1 h-px bg-border" />
              <DropdownMenu.Item
                onSelect={() => navigate(TEMPLATE_SETTINGS_PATH)}
                className="cursor-pointer rounded-md px-2 py-1.5 pl-8 outline-none data-[highlighted]:bg-accent-soft"
              >
                Manage templates…
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      )}
    </div>
  );
}
