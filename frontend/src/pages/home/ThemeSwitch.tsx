// The theme switch of the home page: a radio group "Color theme" with System, Light
// and Dark. A choice applies at once and is kept for the next launch.
import { Monitor, Moon, Sun } from "lucide-react";
import { RadioGroup } from "radix-ui";
import type { ThemeMode } from "@/theme/theme";
import { cn } from "@/lib/utils";

const CHOICES: { mode: ThemeMode; label: string; Icon: typeof Sun }[] = [
  { mode: "system", label: "System", Icon: Monitor },
  { mode: "light", label: "Light", Icon: Sun },
  { mode: "dark", label: "Dark", Icon: Moon },
];

export function ThemeSwitch({ mode, onChange }: { mode: ThemeMode; onChange: (mode: ThemeMode) => void }) {
  return (
    <RadioGroup.Root
      aria-label="Color theme"
      value={mode}
      onValueChange={(value) => onChange(value as ThemeMode)}
      orientation="horizontal"
      className="inline-flex shrink-0 items-center gap-0.5 rounded-lg border bg-surface p-0.5 shadow-sm"
    >
      {CHOICES.map(({ mode: choice, label, Icon }) => (
        <RadioGroup.Item
          key={choice}
          value={choice}
          aria-label={label}
          title={label}
          className={cn(
            "inline-flex h-7 cursor-pointer items-center gap-1.5 rounded-md px-2.5 text-xs font-medium text-subtle outline-none",
            "transition-colors hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring",
            "data-[state=checked]:bg-accent-soft data-[state=checked]:text-foreground",
          )}
        >
          <Icon className="size-3.5" aria-hidden />
          <span>{label}</span>
        </RadioGroup.Item>
      ))}
    </RadioGroup.Root>
  );
}
