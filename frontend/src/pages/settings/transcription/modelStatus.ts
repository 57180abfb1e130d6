// The speech-model list as the Transcription tab holds it: each model's status in one
// shape, the order (the recommended model first), the display texts, and the thinning
// of progress events.
import type { ParakeetModelInfo, ParakeetModelStatus } from "@/bridge/records";
import { PROGRESS_JUMP_POINTS, PROGRESS_THROTTLE_MS, RECOMMENDED_SPEECH_MODEL } from "@/config";
import { SPEECH_MODEL_CATALOGUE, type SpeechModelEntry } from "@/services/speechModels";

export type ModelStatus =
  | "Available"
  | "Missing"
  | "Verifying"
  | { Downloading: number }
  | { Error: string }
  | { Corrupted: { file_size: number; expected_min_size: number } };

export interface ModelEntry extends Omit<ParakeetModelInfo, "status"> {
  status: ModelStatus;
}

// The back end's status in the tab's shape: a Downloading record gives its progress
// (plain, or under `progress`), a Verifying record is "Verifying"; anything unknown
// counts as Missing.
export function normalizeStatus(status: ParakeetModelStatus | unknown): ModelStatus {
  if (status === "Available" || status === "Missing" || status === "Verifying") return status;
  if (status && typeof status === "object") {
    const record = status as Record<string, unknown>;
    if ("Downloading" in record) {
      const value = record.Downloading;
      const progress = typeof value === "number" ? value : Number((value as { progress?: unknown })?.progress ?? 0);
      return { Downloading: Number.isFinite(progress) ? progress : 0 };
    }
    if ("Verifying" in record) return "Verifying";
    if ("Error" in record) return { Error: String(record.Error) };
    if ("Corrupted" in record) return { Corrupted: record.Corrupted as { file_size: number; expected_min_size: number } };
  }
  return "Missing";
}

export function statusKind(status: ModelStatus): "Available" | "Missing" | "Verifying" | "Downloading" | "Error" | "Corrupted" {
  return typeof status === "string" ? status : (Object.keys(status)[0] as "Downloading" | "Error" | "Corrupted");
}

// The recommended model first, the others in the back end's order.
export function orderedModels(list: readonly ParakeetModelInfo[]): ModelEntry[] {
  const entries = list.map((model) => ({ ...model, status: normalizeStatus(model.status) }));
  const first = entries.filter((model) => model.name === RECOMMENDED_SPEECH_MODEL);
  return [...first, ...entries.filter((model) => model.name !== RECOMMENDED_SPEECH_MODEL)];
}

export interface ModelDisplay {
  friendlyName: string;
  version: string | null;
  icon: string;
  tagline: string;
  known: boolean;
}

// The catalogue's texts, or for a model it does not know: its id, the package icon and
// its description.
export function modelDisplay(model: Pick<ParakeetModelInfo, "name" | "description">): ModelDisplay {
  const entry: SpeechModelEntry | undefined = Object.hasOwn(SPEECH_MODEL_CATALOGUE, model.name)
    ? SPEECH_MODEL_CATALOGUE[model.name]
    : undefined;
  if (entry) return { friendlyName: entry.friendlyName, version: entry.version, icon: entry.icon, tagline: entry.tagline, known: true };
  return { friendlyName: model.name, version: null, icon: "\u{1F4E6}", tagline: model.description ?? "", known: false };
}

export function friendlyName(modelId: string): string {
  return Object.hasOwn(SPEECH_MODEL_CATALOGUE, modelId) ? SPEECH_MODEL_CATALOGUE[modelId].friendlyName : modelId;
}

// Progress events of one model are shown when the model has none yet, when more than
// 300 ms passed since the last one shown, or when the progress moved 5 points or more.
export class ProgressThinner {
  private readonly accepted = new Map<string, { progress: number; at: number }>();

  accept(model: string, progress: number, now: number): boolean {
    const last = this.accepted.get(model);
    const take =
      !last || now - last.at > PROGRESS_THROTTLE_MS || Math.abs(progress - last.progress) >= PROGRESS_JUMP_POINTS;
    if (take) this.accepted.set(model, { progress, at: now });
    return take;
  }

  forget(model: string): void {
    this.accepted.delete(model);
  }
}

// The back end answers a cancelled download with "Failed to download Parakeet model:
// CANCELLED: …"; a bare "CANCELLED: …" counts too.
export function isCancelledDownload(text: string): boolean {
  return /^(?:[^:]*: )?CANCELLED:/.test(text);
}
