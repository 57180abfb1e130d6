// The alert the control bar shows for a failed start, chosen by the failure's text
// (case-sensitive, first match wins), and the names and paths a recording is given.

export interface StartAlert {
  title: string;
  message: string;
}

const ALERTS: readonly { words: readonly string[]; alert: StartAlert }[] = [
  {
    words: ["microphone", "mic", "input"],
    alert: {
      title: "Microphone Not Available",
      message: [
        "Unable to access your microphone. Please check that:",
        "• Your microphone is connected",
        "• The app has microphone permissions",
        "• No other app is using the microphone",
      ].join("\n"),
    },
  },
  {
    words: ["system audio", "speaker", "output"],
    alert: {
      title: "System Audio Not Available",
      message: [
        "Unable to capture system audio. Please check that:",
        "• An output device is available in your sound settings",
        "• PulseAudio or PipeWire is running",
        "• System audio is properly configured",
      ].join("\n"),
    },
  },
  {
    words: ["permission"],
    alert: {
      title: "Permission Required",
      message: [
        "Recording permissions are required. Please:",
        "• Grant microphone access in System Settings",
        "• An output device is available in your sound settings",
        "• Restart the app after granting permissions",
      ].join("\n"),
    },
  },
];

const FALLBACK: StartAlert = {
  title: "Recording Failed",
  message: "Unable to start recording. Please check your audio device settings and try again.",
};

export function startAlertFor(failure: string): StartAlert {
  return ALERTS.find(({ words }) => words.some((word) => failure.includes(word)))?.alert ?? FALLBACK;
}

const two = (n: number) => String(n).padStart(2, "0");

// "Meeting 03_03_25_14_05_09": day, month, two-digit year, hours, minutes, seconds of the
// local time.
export function recordingMeetingName(now = new Date()): string {
  const parts = [now.getDate(), now.getMonth() + 1, now.getFullYear() % 100, now.getHours(), now.getMinutes(), now.getSeconds()];
  return `Meeting ${parts.map(two).join("_")}`;
}

// "<data folder>/recording-2025-03-03T13-05-09-123Z.wav".
export function recordingSavePath(dataFolder: string, now = new Date()): string {
  return `${dataFolder}/recording-${now.toISOString().replace(/[:.]/g, "-")}.wav`;
}
