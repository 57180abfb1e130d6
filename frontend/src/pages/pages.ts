// Every page by its id, each loaded on demand in its own chunk.
import { type ComponentType, type LazyExoticComponent, lazy } from "react";
import type { PageId } from "@/routes/routes";

export const PAGES: Readonly<Record<PageId, LazyExoticComponent<ComponentType>>> = {
  home: lazy(() => import("./home/HomePage")),
  recording: lazy(() => import("./recording/RecordingPage")),
  "meeting-details": lazy(() => import("./meeting-details/MeetingDetailsPage")),
  settings: lazy(() => import("./settings/SettingsPage")),
  "recording-prompt": lazy(() => import("./recording-prompt/RecordingPromptPage")),
  "stop-recording-prompt": lazy(() => import("./stop-recording-prompt/StopRecordingPromptPage")),
  "recorder-widget": lazy(() => import("./recorder-widget/RecorderWidgetPage")),
  "not-found": lazy(() => import("./not-found/NotFoundPage")),
};
