// The start alert chosen by a failed start's text, and the names and save paths of a
// recording.
import { describe, expect, it } from "vitest";
import { recordingMeetingName, recordingSavePath, startAlertFor } from "@/recording/startAlert";

describe("startAlertFor", () => {
  const cases: { failure: string; title: string }[] = [
    { failure: "Microphone device is busy", title: "Recording Failed" },
    { failure: "microphone device is busy", title: "Microphone Not Available" },
    { failure: "no mic found", title: "Microphone Not Available" },
    { failure: "input and output devices failed", title: "Microphone Not Available" },
    { failure: "output device missing", title: "System Audio Not Available" },
    { failure: "system audio capture failed", title: "System Audio Not Available" },
    { failure: "speaker gone", title: "System Audio Not Available" },
    { failure: "permission denied", title: "Permission Required" },
    { failure: "Permission denied", title: "Recording Failed" },
    { failure: "", title: "Recording Failed" },
  ];
  for (const { failure, title } of cases) {
    it(`gives ${title} for ${JSON.stringify(failure)}`, () => expect(startAlertFor(failure).title).toBe(title));
  }

  it("names no macOS setting in any alert", () => {
    for (const failure of ["mic", "output", "permission", "other"]) {
      expect(startAlertFor(failure).message).not.toMatch(/BlackHole|macOS|screen recording/i);
    }
    expect(startAlertFor("output").message.split("\n")).toEqual([
      "Unable to capture system audio. Please check that:",
      "• An output device is available in your sound settings",
      "• PulseAudio or PipeWire is running",
      "• System audio is properly configured",
    ]);
  });
});

describe("recording names and paths", () => {
  it("names a meeting by the local day, month, two-digit year and time", () => {
    expect(recordingMeetingName(new Date(2025, 2, 3, 14, 5, 9))).toBe("Meeting 03_03_25_14_05_09");
  });

  it("saves to recording-<UTC time>.wav in the data folder", () => {
    expect(recordingSavePath("/data", new Date(Date.UTC(2025, 2, 3, 13, 5, 9, 123)))).toBe(
      "/data/recording-2025-03-03T13-05-09-123Z.wav",
    );
  });
});
