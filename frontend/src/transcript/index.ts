// The transcript view and the live transcript buffer, for the recording and meeting pages.
export { TranscriptView, type TranscriptViewProps, type TranscriptViewRow } from "./TranscriptView";
export { TranscriptProvider, useTranscripts } from "./TranscriptProvider";
export type { TranscriptEntry } from "./transcriptEntries";
