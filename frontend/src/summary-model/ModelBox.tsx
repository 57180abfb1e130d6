// The model box: a button showing the chosen model that opens a searchable list of the
// provider's options.
import { Check, ChevronsUpDown, Loader2 } from "lucide-react";
import { Popover } from "radix-ui";
import { useState } from "react";
import { Input } from "@/components/ui/input";
import { cn } from "@/lib/utils";

interface Props {
  value: string;
  options: string[];
  loading: boolean;
  onPick: (model: string) => void;
}

export function ModelBox({ value, options, loading, onPick }: Props) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const needle = search.trim().toLowerCase();
  const shown = options.filter((option) => option.toLowerCase().includes(needle));
  return (
    <Popover.Root
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) setSearch("");
      }}
    >
      <Popover.Trigger
        aria-label="Model"
        className="flex h-9 w-full max-w-[200px] items-center justify-between gap-2 rounded-md border border-input bg-surface px-3 text-sm"
      >
        <span className={cn("truncate", !value && "text-faint")} data-model-box-value="">
          {value || "Select model..."}
        </span>
        <ChevronsUpDown className="size-4 opacity-60" />
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content align="end" sideOffset={4} className="z-50 w-72 rounded-md border border-border bg-surface p-1 shadow-lg">
          <Input autoFocus placeholder="Search models..." value={search} onChange={(e) => setSearch(e.target.value)} />
          <div role="listbox" aria-label="Models" className="mt-1 max-h-64 overflow-y-auto">
            {loading ? (
              <div className="flex items-center gap-2 p-2 text-sm text-muted">
                <Loader2 className="size-4 animate-spin" />
                Loading models...
              </div>
            ) : shown.length === 0 ? (
              <div className="p-2 text-sm text-muted">No models found.</div>
            ) : (
              shown.map((option) => (
                <button
                  key={option}
                  type="button"
                  role="option"
                  aria-selected={option === value}
                  onClick={() => {
                    onPick(option);
                    setOpen(false);
                    setSearch("");
                  }}
                  className="flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm hover:bg-accent-soft"
                >
                  <Check className={cn("size-4", option === value ? "opacity-100" : "opacity-0")} />
                  <span className="truncate">{option}</span>
                </button>
              ))
            )}
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
