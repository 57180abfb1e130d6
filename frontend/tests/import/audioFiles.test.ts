import { describe, expect, it } from "vitest";
import { FORMATS_LINE, firstAudioPath, formatDuration, formatFileSize, isAudioPath } from "@/import/audioFiles";
import {
  TRANSCRIPTION_LANGUAGES,
  defaultSpeechModelOption,
  requestLanguage,
  speechModelOptions,
  splitSpeechModelKey,
} from "@/languages/languages";

describe("audio files", () => {
  it("names the formats in their order", () => {
    expect(FORMATS_LINE).toBe("MP4, M4A, WAV, MP3, FLAC, OGG, AAC, MKV, WebM, WMA");
  });

  it.each([
    ["/a/talk.M4A", true],
    ["/a/talk.webm", true],
    ["/a/talk.wma", true],
    ["/a/talk.TXT", false],
    ["/a/talk.pdf", false],
    ["/a/mp3", false],
    ["/a.wav/notes", false],
    ["/a/talk.tar.mp3", true],
    ["", false],
  ])("%s is accepted: %s", (path, accepted) => {
    expect(isAudioPath(path)).toBe(accepted);
  });

  it.each([
    [["/d/notes.TXT", "/d/call.M4A", "/d/other.wav"], "/d/call.M4A"],
    [["/d/report.pdf"], null],
    [[], null],
  ])("the first accepted of %j is %s", (paths, first) => {
    expect(firstAudioPath(paths)).toBe(first);
  });

  it.each([
    [3725, "1:02:05"],
    [65, "1:05"],
    [0, "0:00"],
    [59.9, "0:59"],
    [3600, "1:00:00"],
    [36_000 + 61, "10:01:01"],
    [Number.NaN, "0:00"],
  ])("%s s reads %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1_048_576, "1.0 MB"],
    [5_347_738, "5.1 MB"],
    [1_073_741_824, "1.0 GB"],
    [3 * 1_073_741_824 + 536_870_912, "3.5 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});

describe("languages and speech-model options", () => {
  it("offers the 37 languages, automatic detection first, each code once", () => {
    expect(TRANSCRIPTION_LANGUAGES).toHaveLength(37);
    expect(TRANSCRIPTION_LANGUAGES[0]).toEqual({ code: "auto", name: "Auto Detect (Original Language)" });
    expect(TRANSCRIPTION_LANGUAGES.at(-1)).toEqual({ code: "lt", name: "Lithuanian" });
    expect(new Set(TRANSCRIPTION_LANGUAGES.map((l) => l.code)).size).toBe(37);
  });

  const model = (name: string, status: unknown, size_mb = 670) =>
    ({ name, status, size_mb, path: "", quantization: "", speed: "", description: "" }) as never;

  it("keeps only installed models, named with the icon and catalogue name", () => {
    const options = speechModelOptions([
      model("parakeet-tdt-0.6b-v3-int8", "Available"),
      model("parakeet-tdt-0.6b-v2-int8", "Missing"),
      model("parakeet-x", { Downloading: 40 }),
    ]);
    expect(options).toEqual([
      { provider: "parakeet", name: "parakeet-tdt-0.6b-v3-int8", displayName: "⚡ Lightning (Parakeet v3)", size_mb: 670 },
    ]);
  });

  it("selects the configured Parakeet model, else the first, else none", () => {
    const options = speechModelOptions([model("a", "Available"), model("b", "Available")]);
    expect(defaultSpeechModelOption(options, { provider: "parakeet", model: "b" })?.name).toBe("b");
    expect(defaultSpeechModelOption(options, { provider: "parakeet", model: "gone" })?.name).toBe("a");
    expect(defaultSpeechModelOption(options, { provider: "other", model: "b" })?.name).toBe("a");
    expect(defaultSpeechModelOption([], { provider: "parakeet", model: "b" })).toBeNull();
  });

  it("splits a key at its first colon", () => {
    expect(splitSpeechModelKey("parakeet:a:b")).toEqual({ provider: "parakeet", name: "a:b" });
    expect(splitSpeechModelKey("nocolon")).toBeNull();
  });

  it("sends no language for Parakeet or automatic detection", () => {
    const parakeet = { provider: "parakeet", name: "a", displayName: "", size_mb: 1 };
    expect(requestLanguage("de", parakeet)).toBeNull();
    expect(requestLanguage("auto", null)).toBeNull();
    expect(requestLanguage("de", null)).toBe("de");
  });
});
