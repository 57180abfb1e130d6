// The fields shared by the dialogs that transcribe audio: the language, the speech model,
// and the run's progress (a bar, the stage with its percentage, the latest message).
import type { ReactNode } from "react";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import {
  PARAKEET_LANGUAGE_NOTE,
  type SpeechModelOption,
  TRANSCRIPTION_LANGUAGES,
  speechModelKey,
  splitSpeechModelKey,
} from "./languages";

type DataAttribute = `data-${string}`;

const mark = (attribute: DataAttribute | undefined) => (attribute ? { [attribute]: "" } : {});

function Hint({ children }: { children: ReactNode }) {
  return <p className="text-xs text-muted">{children}</p>;
}

// A model that decides the language itself shows a note in place of the choice.
export function LanguageField(props: {
  value: string;
  onChange: (code: string) => void;
  modelDecides: boolean;
  hint?: string;
  noteAttribute?: DataAttribute;
}) {
  return (
    <div className="flex flex-col gap-1.5 text-sm">
      <span className="font-medium">Language</span>
      {props.modelDecides ? (
        <p className="text-xs text-muted" {...mark(props.noteAttribute)}>
          {PARAKEET_LANGUAGE_NOTE}
        </p>
      ) : (
        <>
          <Select value={props.value} onValueChange={props.onChange}>
            <SelectTrigger aria-label="Language">
              <SelectValue placeholder="Select language" />
            </SelectTrigger>
            <SelectContent>
              {TRANSCRIPTION_LANGUAGES.map((entry) => (
                <SelectItem key={entry.code} value={entry.code}>
                  {entry.name}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          {props.hint && <Hint>{props.hint}</Hint>}
        </>
      )}
    </div>
  );
}

// Nothing is shown until there are models to choose from.
export function SpeechModelField(props: {
  options: SpeechModelOption[];
  selected: SpeechModelOption | null;
  loading: boolean;
  onPick: (option: SpeechModelOption) => void;
  disabledWhileLoading?: boolean;
  hint?: string;
}) {
  const { options, selected, loading } = props;
  if (options.length === 0) return null;
  return (
    <div className="flex flex-col gap-1.5 text-sm">
      <span className="font-medium">Model</span>
      <Select
        value={selected ? speechModelKey(selected) : undefined}
        disabled={props.disabledWhileLoading ? loading : undefined}
        onValueChange={(key) => {
          const parts = splitSpeechModelKey(key);
          const option = options.find((o) => o.provider === parts?.provider && o.name === parts?.name);
          if (option) props.onPick(option);
        }}
      >
        <SelectTrigger aria-label="Model">
          <SelectValue placeholder={loading ? "Loading models..." : "Select model"} />
        </SelectTrigger>
        <SelectContent>
          {options.map((option) => (
            <SelectItem key={speechModelKey(option)} value={speechModelKey(option)}>
              {option.displayName} ({Math.round(option.size_mb)} MB)
            </SelectItem>
          ))}
        </SelectContent>
      </Select>
      {props.hint && <Hint>{props.hint}</Hint>}
    </div>
  );
}

export function StageProgress(props: {
  stage: string;
  percentage: number;
  message: string;
  attribute: DataAttribute;
  stageAttribute: DataAttribute;
}) {
  return (
    <div className="flex flex-col gap-2" {...mark(props.attribute)}>
      <div className="h-2 w-full overflow-hidden rounded-full bg-accent-soft">
        <div
          className="h-full rounded-full bg-accent transition-[width]"
          style={{ width: `${Math.min(100, Math.max(0, props.percentage))}%` }}
        />
      </div>
      <div className="flex justify-between text-xs text-muted">
        <span {...mark(props.stageAttribute)}>{props.stage}</span>
        <span>{Math.round(props.percentage)}%</span>
      </div>
      <p className="text-sm">{props.message}</p>
    </div>
  );
}
