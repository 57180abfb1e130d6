// The custom OpenAI-compatible server's fields: endpoint, model, optional key, the
// advanced sampling fields and "Test connection".
import { ChevronRight, Loader2 } from "lucide-react";
import type { ModelConfig } from "@/bridge/records";
import { Collapsible } from "radix-ui";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { CUSTOM_ENDPOINT_PLACEHOLDER } from "@/config";
import { ApiKeyField } from "./ApiKeyField";

export interface CustomForm {
  endpoint: string;
  model: string;
  apiKey: string;
  maxTokens: string;
  temperature: string;
  topP: string;
}

export const EMPTY_CUSTOM_FORM: CustomForm = { endpoint: "", model: "", apiKey: "", maxTokens: "", temperature: "", topP: "" };

interface Props {
  form: CustomForm;
  hasStoredKey: boolean;
  testing: boolean;
  onChange: (form: CustomForm) => void;
  onTest: () => void;
  onClearKey: () => void;
}

function Field(props: { label: string; hint?: string; children: React.ReactNode }) {
  return (
    <label className="flex flex-col gap-1.5">
      <span className="text-sm font-medium">{props.label}</span>
      {props.children}
      {props.hint && <span className="text-xs text-muted">{props.hint}</span>}
    </label>
  );
}

export function CustomServerFields({ form, hasStoredKey, testing, onChange, onTest, onClearKey }: Props) {
  const set = (field: keyof CustomForm) => (e: React.ChangeEvent<HTMLInputElement>) => onChange({ ...form, [field]: e.target.value });
  return (
    <div className="flex flex-col gap-3" data-custom-server="">
      <Field label="Endpoint URL *" hint="Public endpoints require HTTPS. HTTP is allowed only on localhost; private LAN destinations are blocked.">
        <Input aria-label="Endpoint URL" placeholder={CUSTOM_ENDPOINT_PLACEHOLDER} value={form.endpoint} onChange={set("endpoint")} />
      </Field>
      <Field label="Model name *" hint="Model identifier to use for requests">
        <Input aria-label="Model name" placeholder="gpt-4, llama-3-70b, etc." value={form.model} onChange={set("model")} />
      </Field>
      <ApiKeyField
        label="API key (optional)"
        value={form.apiKey}
        stored={hasStoredKey}
        emptyPlaceholder="Leave empty if not required"
        onChange={(apiKey) => onChange({ ...form, apiKey })}
        onClear={onClearKey}
      />
      <Collapsible.Root>
        <Collapsible.Trigger className="group flex items-center gap-1 text-sm font-medium">
          <ChevronRight className="size-4 transition-transform group-data-[state=open]:rotate-90" />
          Advanced options
        </Collapsible.Trigger>
        <Collapsible.Content className="mt-2 grid grid-cols-3 gap-3">
          <Field label="Max tokens">
            <Input type="number" aria-label="Max tokens" placeholder="e.g., 4096" value={form.maxTokens} onChange={set("maxTokens")} />
          </Field>
          <Field label="Temperature (0.0-2.0)">
            <Input type="number" aria-label="Temperature" step={0.1} min={0} max={2} placeholder="e.g., 0.7" value={form.temperature} onChange={set("temperature")} />
          </Field>
          <Field label="Top P (0.0-1.0)">
            <Input type="number" aria-label="Top P" step={0.1} min={0} max={1} placeholder="e.g., 0.9" value={form.topP} onChange={set("topP")} />
          </Field>
        </Collapsible.Content>
      </Collapsible.Root>
      <Button variant="outline" className="w-full" disabled={testing || !form.endpoint.trim() || !form.model.trim()} onClick={onTest}>
        {testing ? (
          <>
            <Loader2 className="animate-spin" />
            Testing connection…
          </>
        ) : (
          "Test connection"
        )}
      </Button>
    </div>
  );
}

// A number field's text as sent: null when empty.
export function wholeOrNull(text: string): number | null {
  const value = Number.parseInt(text.trim(), 10);
  return text.trim() && Number.isFinite(value) ? value : null;
}
export function decimalOrNull(text: string): number | null {
  const value = Number.parseFloat(text.trim());
  return text.trim() && Number.isFinite(value) ? value : null;
}

// The form filled from the working copy's custom fields (numbers as text, key empty).
export function customFormFrom(config: ModelConfig): CustomForm {
  const text = (value: number | null | undefined) => (value === null || value === undefined ? "" : String(value));
  return {
    endpoint: config.customOpenAIEndpoint ?? "",
    model: config.customOpenAIModel ?? "",
    apiKey: "",
    maxTokens: text(config.maxTokens),
    temperature: text(config.temperature),
    topP: text(config.topP),
  };
}
