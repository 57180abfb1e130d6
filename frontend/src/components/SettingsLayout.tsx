// The building blocks every settings tab shares: a titled section and a row with a
// label, a description and its control on the right.
import { type ReactNode, useId } from "react";
import { Switch } from "@/components/ui/switch";

export function SettingsSection({
  title,
  badge,
  description,
  children,
  id,
}: {
  title: string;
  // A small mark shown beside the heading (such as "Default").
  badge?: ReactNode;
  description?: ReactNode;
  children: ReactNode;
  id?: string;
}) {
  const headingId = useId();
  return (
    <section id={id} aria-labelledby={headingId} className="flex flex-col gap-3 rounded-xl border border-border bg-surface p-5">
      <div>
        <div className="flex flex-wrap items-center gap-2">
          <h2 id={headingId} className="text-base font-semibold tracking-tight">
            {title}
          </h2>
          {badge}
        </div>
        {description && <p className="mt-1 text-sm text-muted">{description}</p>}
      </div>
      <div className="flex flex-col divide-y divide-border">{children}</div>
    </section>
  );
}

export function SettingRow({ label, description, children }: { label: ReactNode; description?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6 py-3 first:pt-0 last:pb-0">
      <div className="min-w-0">
        <div className="text-sm font-medium">{label}</div>
        {description && <div className="mt-0.5 text-sm text-muted">{description}</div>}
      </div>
      {children && <div className="shrink-0">{children}</div>}
    </div>
  );
}

// A row whose control is a switch named after the row's label.
export function SwitchRow({
  label,
  description,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  description?: ReactNode;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <SettingRow label={label} description={description}>
      <Switch aria-label={label} checked={checked} disabled={disabled} onCheckedChange={onChange} />
    </SettingRow>
  );
}
