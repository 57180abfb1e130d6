// The audio import dialog: choose a file (or take the dropped one), give the meeting a
// title, optionally pick the language and the speech model, then follow the import's
// progress until the new meeting opens.
import {
  AlertCircleIcon,
  CheckCircle2Icon,
  ChevronDownIcon,
  FileAudioIcon,
  Loader2Icon,
  UploadIcon,
} from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import {
  AUTO_LANGUAGE,
  PARAKEET_PROVIDER,
  type SpeechModelOption,
  defaultSpeechModelOption,
  loadSpeechModelOptions,
  requestLanguage,
} from "@/languages/languages";
import { LanguageField, RunError, RunFooter, SpeechModelField, StageProgress } from "@/languages/SpeechOptionFields";
import { useConfig } from "@/state/ConfigContext";
import { FILE_CHOICE_FORMATS_LINE, formatDuration, formatFileSize } from "./audioFiles";
import { useImportDialogState } from "./importDialogContext";

export function ImportDialog() {
  const { open, request, close, controller } = useImportDialogState();
  const { state, processing } = controller;
  const { selectedLanguage, transcriptModelConfig } = useConfig();
  const [title, setTitle] = useState("");
  const [titleEdited, setTitleEdited] = useState(false);
  const [language, setLanguage] = useState(AUTO_LANGUAGE);
  const [advanced, setAdvanced] = useState(false);
  const [options, setOptions] = useState<SpeechModelOption[]>([]);
  const [optionsLoading, setOptionsLoading] = useState(false);
  const [selected, setSelected] = useState<SpeechModelOption | null>(null);
  const picked = useRef(false);
  const titleNow = useRef({ title, titleEdited });
  titleNow.current = { title, titleEdited };
  const configured = useRef(transcriptModelConfig);
  configured.current = transcriptModelConfig;
  const languageOnOpen = useRef(selectedLanguage);
  languageOnOpen.current = selectedLanguage;

  // Each opening starts afresh.
  useEffect(() => {
    if (!open || !request) return;
    let current = true;
    controller.reset();
    picked.current = false;
    setSelected(null);
    setTitle("");
    setTitleEdited(false);
    setLanguage(languageOnOpen.current || AUTO_LANGUAGE);
    setAdvanced(false);
    if (request.path) {
      void controller.validatePath(request.path).then((info) => {
        if (current && info) setTitle(info.filename);
      });
    }
    setOptionsLoading(true);
    void loadSpeechModelOptions().then((loaded) => {
      if (!current) return;
      setOptions(loaded);
      setOptionsLoading(false);
      if (!picked.current) setSelected(defaultSpeechModelOption(loaded, configured.current));
    });
    return () => {
      current = false;
    };
    // Runs once per opening: `request` is a new object each time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, request]);

  // A file that arrives while the title is empty and untouched gives it its name.
  useEffect(() => {
    const file = state.file;
    if (file && !titleNow.current.title && !titleNow.current.titleEdited) setTitle(file.filename);
  }, [state.file]);

  const parakeet = selected?.provider === PARAKEET_PROVIDER;
  const shownLanguage = parakeet ? AUTO_LANGUAGE : language;

  const chooseFile = async () => {
    const info = await controller.chooseFile();
    if (info) setTitle(info.filename);
  };

  const startImport = () => {
    void controller.start({
      title: title.trim() ? title : "",
      language: requestLanguage(shownLanguage, selected),
      model: selected?.name ?? null,
      provider: selected?.provider ?? null,
    });
  };

  const cancel = async () => {
    if (processing) await controller.cancel();
    close();
  };

  const error = state.status === "error";
  const complete = state.status === "complete";
  const validating = state.status === "validating";
  const keepOpen = (event: Event) => {
    if (processing) event.preventDefault();
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !processing && close()}>
      <DialogContent
        className="max-w-xl"
        showClose={!processing}
        onEscapeKeyDown={keepOpen}
        onPointerDownOutside={keepOpen}
        onInteractOutside={keepOpen}
        data-import-dialog={state.status}
      >
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            {processing ? (
              <>
                <Loader2Icon className="size-5 animate-spin" aria-hidden /> Importing Audio...
              </>
            ) : error ? (
              <>
                <AlertCircleIcon className="size-5 text-red-600" aria-hidden /> Import Failed
              </>
            ) : complete ? (
              <>
                <CheckCircle2Icon className="size-5 text-green-600" aria-hidden /> Import Complete
              </>
            ) : (
              <>
                <UploadIcon className="size-5" aria-hidden /> Import Audio File
              </>
            )}
          </DialogTitle>
          <DialogDescription>
            {processing
              ? state.progress?.message || "Processing audio..."
              : error
                ? "An error occurred during import"
                : "Import an audio file to create a new meeting with transcripts"}
          </DialogDescription>
        </DialogHeader>

        {!processing && !error && !state.file && (
          <div className="flex flex-col items-center gap-3 rounded-lg border-2 border-dashed border-input px-6 py-8 text-center">
            <FileAudioIcon className="size-10 text-subtle" aria-hidden />
            <Button variant="outline" disabled={validating} onClick={() => void chooseFile()}>
              {validating ? (
                <>
                  <Loader2Icon className="animate-spin" aria-hidden /> Validating...
                </>
              ) : (
                "Select Audio File"
              )}
            </Button>
            <p className="text-xs text-muted">{FILE_CHOICE_FORMATS_LINE}</p>
          </div>
        )}

        {!processing && !error && state.file && (
          <div className="flex flex-col gap-4">
            <div className="flex items-start gap-3 rounded-lg border bg-canvas px-4 py-3" data-import-file="">
              <FileAudioIcon className="mt-0.5 size-5 shrink-0 text-accent" aria-hidden />
              <div className="min-w-0 flex-1">
                <p className="truncate text-sm font-medium" title={state.file.filename}>
                  {state.file.filename}
                </p>
                <p className="text-xs text-muted">
                  <span data-file-duration="">{formatDuration(state.file.duration_seconds)}</span>
                  {" • "}
                  <span data-file-size="">{formatFileSize(state.file.size_bytes)}</span>
                  {" • "}
                  <span>{state.file.format}</span>
                </p>
              </div>
            </div>
            <label className="flex flex-col gap-1.5 text-sm font-medium">
              Meeting Title
              <Input
                value={title}
                placeholder="Enter meeting title"
                onChange={(event) => {
                  setTitle(event.target.value);
                  setTitleEdited(true);
                }}
              />
            </label>
            <Button variant="outline" size="sm" className="self-start" disabled={validating} onClick={() => void chooseFile()}>
              Choose Different File
            </Button>
            <div className="rounded-lg border">
              <button
                type="button"
                className="flex w-full items-center justify-between px-3 py-2 text-sm font-medium"
                aria-expanded={advanced}
                onClick={() => setAdvanced((on) => !on)}
              >
                Advanced Options
                <ChevronDownIcon className={advanced ? "size-4 rotate-180 transition-transform" : "size-4 transition-transform"} />
              </button>
              {advanced && (
                <div className="flex flex-col gap-3 border-t px-3 py-3">
                  <LanguageField value={shownLanguage} onChange={setLanguage} modelDecides={parakeet} />
                  <SpeechModelField
                    options={options}
                    selected={selected}
                    loading={optionsLoading}
                    onPick={(option) => {
                      picked.current = true;
                      setSelected(option);
                    }}
                  />
                </div>
              )}
            </div>
          </div>
        )}

        {processing && state.progress && (
          <StageProgress
            stage={state.progress.stage}
            percentage={state.progress.progress_percentage}
            message={state.progress.message}
            attribute="data-import-progress"
            stageAttribute="data-import-stage"
          />
        )}

        {error && <RunError>{state.error}</RunError>}

        <RunFooter
          running={processing}
          failed={Boolean(error)}
          onCancelRun={() => void cancel()}
          onClose={close}
          onTryAgain={controller.reset}
          start={
            <Button disabled={!state.file || validating || complete} onClick={startImport}>
              <UploadIcon aria-hidden /> Import
            </Button>
          }
        />
      </DialogContent>
    </Dialog>
  );
}
