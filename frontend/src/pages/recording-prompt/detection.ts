import type { MeetingDetection, MeetingDetectionStatus } from "@/bridge/records";

// What the recording prompt shows from the detection status: the last detection, else
// one made from the detected apps, else none.
export function detectionFromStatus(status: Partial<MeetingDetectionStatus> | null | undefined): MeetingDetection | null {
  if (status?.last_detection) return status.last_detection;
  const apps = Array.isArray(status?.last_detected_apps) ? status.last_detected_apps : [];
  if (apps.length === 0) return null;
  return {
    platform: "Meeting",
    apps,
    reason: `Detected ${apps.join(", ")}`,
    confidence: 0,
    prompt_key: apps.join("|").toLowerCase(),
    suggested_meeting_name: null,
  };
}

// The prompt's three lines.
export function promptLines(detection: MeetingDetection | null): { platform: string; reason: string } {
  return {
    platform: `${detection?.platform || "Meeting"} detected`,
    reason: detection?.reason || (detection?.apps?.length ? detection.apps.join(", ") : "") || "Meeting audio detected",
  };
}
