// A provider's key field: a password field (with an eye button when asked), the line
// saying whether a key is stored, and "Clear key" when one is.
import { Eye, EyeOff } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";

interface Props {
  label: string;
  value: string;
  stored: boolean;
  emptyPlaceholder: string;
  revealable?: boolean;
  onChange: (text: string) => void;
  onClear: () => void;
}

export function ApiKeyField({ label, value, stored, emptyPlaceholder, revealable = false, onChange, onClear }: Props) {
  const [shown, setShown] = useState(false);
  return (
    <div className="flex flex-col gap-1.5" data-key-field="">
      <label className="flex flex-col gap-1.5">
        <span className="text-sm font-medium">{label}</span>
        <span className="relative">
          <Input
            type={shown ? "text" : "password"}
            autoComplete="off"
            aria-label={label}
            value={value}
            placeholder={stored ? "Configured — enter a new key to replace" : emptyPlaceholder}
            onChange={(e) => onChange(e.target.value)}
            className={revealable ? "pr-10" : undefined}
          />
          {revealable && (
            <button
              type="button"
              aria-label={shown ? "Hide key" : "Show key"}
              onClick={() => setShown((s) => !s)}
              className="absolute inset-y-0 right-2 flex items-center text-muted"
            >
              {shown ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
            </button>
          )}
        </span>
      </label>
      <div className="flex items-center justify-between text-xs text-muted">
        <span data-key-status="">{stored ? "Stored key configured" : "No stored key configured"}</span>
        {stored && (
          <Button variant="outline" size="sm" onClick={onClear}>
            Clear key
          </Button>
        )}
      </div>
    </div>
  );
}
