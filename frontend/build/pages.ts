// The page documents of the build, by file name without ".html". Each one names its
// page in `data-page` on its <html> element; all of them load the same script entry.
export const PAGE_DOCUMENTS = [
  "index",
  "settings",
  "recording",
  "meeting-details",
  "recording-prompt",
  "stop-recording-prompt",
  "recorder-widget",
  "404",
] as const;
