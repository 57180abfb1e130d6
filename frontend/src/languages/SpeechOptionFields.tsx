// The fields shared by the dialogs that transcribe audio: the language, the speech model,
// the run's progress (a bar, the stage with its percentage, the latest message), its
// failure and the footer's buttons.
import { XIcon } from "lucide-react";
import type { ReactNode } from "react";
import { GlyphText } from "@/components/Glyph";
import { Button } from "@/components/ui/button";
import { DialogFooter } from "@/components/ui/dialog";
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
              <GlyphText text={option.displayName} /> ({Math.round(option.size_mb)} MB)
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

export function RunError({ children }: { children: ReactNode }) {
  return (
    <div
      className="rounded-lg border border-red-300 bg-red-50 px-4 py-3 text-sm text-red-800 dark:border-red-800 dark:bg-red-950 dark:text-red-200"
      role="alert"
    >
      {children}
    </div>
  );
}

// The footer of a dialog that runs a transcription: Cancel while it runs; Close and Try
// Again after a failure; otherwise Cancel and the button that starts the run (`start`).
export function RunFooter(props: {
  running: boolean;
  failed: boolean;
  onCancelRun: () => void;
  onClose: () => void;
  onTryAgain: () => void;
  start: ReactNode;
}) {
  return (
    <DialogFooter>
      {props.running ? (
        <Button variant="outline" onClick={props.onCancelRun}>
          <XIcon aria-hidden /> Cancel
        </Button>
      ) : props.failed ? (
        <>
          <Button variant="outline" onClick={props.onClose}>
            Close
          </Button>
          <Button onClick={props.onTryAgain}>Try Again</Button>
        </>
      ) : (
        <>
          <Button variant="outline" onClick={props.onClose}>
            Cancel
          </Button>
          {props.start}
        </>
      )}
    </DialogFooter>
  );
}
