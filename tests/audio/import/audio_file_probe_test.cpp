// Checking a file before import: existence, extension, size, the length from the
// container or from a full decode, and the two commands (directly and through the host).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "audio/import/audio_file_commands.h"
#include "audio/import/audio_file_fixtures.h"
#include "audio/import/audio_file_probe.h"
#include "audio/log_capture.h"
#include "core/log.h"
#include "support/testhost.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;

// The log target that the captured lines are counted under.
constexpr const char* kAudioFileProbeTestTarget = "app_lib::audio::import";
// Compared letter for letter with the error text, so the order counts as well.
constexpr const char* kSupportedList = "mp4, m4a, wav, mp3, flac, ogg, aac, mkv, webm, wma";

// Finds no ffmpeg, so a probe that succeeds with these options has managed without the program.
DecodeOptions no_ffmpeg() { return DecodeOptions{ffmpeg::fixed_finder(std::nullopt)}; }

// The cases also fix the order of the checks: the folder without an extension is refused for its
// format, before anything asks whether it is a regular file. With no extension the message shows
// two dots, one put before the empty extension and one ending the sentence.
TEST(ProbeAudioFile, RefusesMissingUnsupportedAndOversizedFiles) {
  TempDir dir;
  velmora::testing::write_file(dir / "notes.txt", "hello");
  velmora::testing::write_file(dir / "README", "hello");
  fs::create_directories(dir / "folder");
  // Sparse files: nothing is read before the size test.
  velmora::testing::write_file(dir / "huge.wav", "");
  // One byte over the limit still rounds to "20.00GB" in the message.
  fs::resize_file(dir / "huge.wav", kMaxAudioFileBytes + 1);

  struct Case {
    fs::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir / "missing.wav", "File does not exist: " + (dir / "missing.wav").string()},
      {dir / "notes.txt", std::string("Unsupported format: .txt. Supported: ") + kSupportedList},
      {dir / "README", std::string("Unsupported format: .. Supported: ") + kSupportedList},
      {dir / "folder", std::string("Unsupported format: .. Supported: ") + kSupportedList},
      {dir / "huge.wav", "File too large: 20.00GB. Maximum supported size is 20GB"},
  };
  for (const auto& c : cases) {
    auto info = probe_audio_file(c.path.string(), no_ffmpeg());
    ASSERT_FALSE(info.has_value()) << c.path;
    EXPECT_EQ(info.error(), c.error) << c.path;
  }
}

// The limit itself is allowed. The resized file reads as zeros, which is no WAV header, so the
// error has to come from the decoder and not from the size check.
TEST(ProbeAudioFile, ExactlyTwentyGibibytesPassesTheSizeTest) {
  TempDir dir;
  velmora::testing::write_file(dir / "limit.wav", "");
  fs::resize_file(dir / "limit.wav", kMaxAudioFileBytes);
  // Past the checks, the decoder's own failure is the answer.
  auto info = probe_audio_file((dir / "limit.wav").string(), no_ffmpeg());
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().starts_with("Failed to probe audio format: ")) << info.error();
}

TEST(ProbeAudioFile, AnswersAtOnceForWhatIsNotARegularFile) {
  // A pipe would keep the probe waiting for a writer, and then for its end.
  TempDir dir;
  // The extension lets this folder past the format check, unlike "folder" in the test above.
  fs::create_directories(dir / "folder.mp3");
  ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.mkv").c_str(), 0600), 0);
  for (const char* name : {"folder.mp3", "pipe.wav", "pipe.mkv"}) {
    const fs::path path = dir / name;
    // A real ffmpeg is on offer here, so the refusal cannot come from its absence.
    auto info = probe_audio_file(path.string(), DecodeOptions{testing::real_ffmpeg_finder()});
    ASSERT_FALSE(info.has_value()) << name;
    EXPECT_EQ(info.error(), "Failed to open audio file '" + path.string() + "': not a regular file") << name;
  }
}

TEST(ProbeAudioFile, ReadsTheLengthFromTheContainerWhenItStatesOne) {
  TempDir dir;
  velmora::testing::LogCapture capture;
  struct Case {
    const char* file;
    std::vector<std::string> encode;
    // Only the last extension is cut off, so "my.meeting.webm" gives "my.meeting". The format is
    // that extension in capitals: "song.Mp3" gives "MP3".
    std::string filename, format;
    // The container's own length, which may include what the codec adds. MP3 frames hold 1152
    // samples: two seconds at 44,100 Hz are 88,200 samples, stored with the encoder's delay as 78
    // frames, and 78 * 1152 / 44,100 = 2.0376.
    double duration;
  };
  const std::vector<Case> cases = {
      {"Recording.MP3", {"-c:a", "libmp3lame", "-f", "mp3"}, "Recording", "MP3", 2.0376},
      {"song.Mp3", {"-c:a", "libmp3lame", "-f", "mp3"}, "song", "MP3", 2.0376},
      {"talk.wav", {"-c:a", "pcm_s16le"}, "talk", "WAV", 2.0},
      {"talk.flac", {"-c:a", "flac"}, "talk", "FLAC", 2.0},
      {"talk.m4a", {"-c:a", "aac"}, "talk", "M4A", 2.0},
      {"talk.ogg", {"-c:a", "libvorbis"}, "talk", "OGG", 2.0},
      // Read by libav directly: no ffmpeg needed to probe these.
      {"talk.mkv", {"-c:a", "flac"}, "talk", "MKV", 2.0},
      {"talk.wma", {"-c:a", "wmav2"}, "talk", "WMA", 2.042},
      {"my.meeting.webm", {"-c:a", "libopus"}, "my.meeting", "WEBM", 2.008},
  };
  for (const auto& c : cases) {
    const fs::path file = testing::make_tone_file(dir / c.file, c.encode, 44'100);
    // Cleared for each file, so the counts below belong to this probe alone.
    capture.clear();
    auto info = probe_audio_file(file.string(), no_ffmpeg());
    ASSERT_TRUE(info.has_value()) << c.file << ": " << info.error();
    EXPECT_EQ(info->path, file.string());
    EXPECT_EQ(info->filename, c.filename) << c.file;
    EXPECT_EQ(info->format, c.format) << c.file;
    EXPECT_EQ(info->size_bytes, fs::file_size(file)) << c.file;
    EXPECT_NEAR(info->duration_seconds, c.duration, 0.001) << c.file;
    // Flushed before counting, or a line still on its way to the capture could be missed.
    log::flush();
    // The length alone would not show where it came from; one fast path line and no fallback
    // warning do.
    EXPECT_EQ(capture.count("DEBUG", kAudioFileProbeTestTarget, "(fast path)"), 1u) << c.file;
    EXPECT_EQ(capture.count("WARN", kAudioFileProbeTestTarget, "Metadata extraction failed"), 0u) << c.file;
  }
}

// A file cut from a running broadcast keeps its times: its audio starts at 25 h, or at
// 10 s, and what it lasts is its audio alone, in every container that can say so.
TEST(ProbeAudioFile, TheLengthIsTheAudioAloneWhateverTimeItStartsAt) {
  TempDir dir;
  const struct {
    const char* extension;
    std::vector<std::string> encode;
  } formats[] = {
      {"ogg", {"-c:a", "libopus"}}, {"ogg", {"-c:a", "flac", "-f", "ogg"}}, {"ogg", {"-c:a", "libvorbis"}},
      {"mkv", {"-c:a", "flac"}},    {"webm", {"-c:a", "libopus"}},          {"wma", {"-c:a", "wmav2"}},
      {"m4a", {"-c:a", "aac"}},
  };
  DecodeOptions options = no_ffmpeg();
  // The limit on length is set as well, so a late start must not get a short file refused either.
  options.limits = {.max_meeting_seconds = kMaxMeetingSeconds, .available_memory = {}};
  // An end time taken for the length would show in both rows: 90,003 s instead of 3 s, and 30 s
  // instead of 20 s.
  const struct {
    const char* start;
    double seconds;
  } timings[] = {{"90000", 3.0}, {"10", 20.0}};
  for (const auto& format : formats) {
    // Each list starts with "-c:a", so the second item is the codec. It goes into the file name
    // because three of the formats share the extension "ogg".
    const std::string codec = format.encode[1];
    for (const auto& timing : timings) {
      SCOPED_TRACE(codec + " in " + format.extension + ", " + std::to_string(timing.seconds) + " s from " +
                   timing.start);
      // A fresh copy for each timing, so that the offsets do not pile up in `format.encode`.
      std::vector<std::string> encode = format.encode;
      encode.insert(encode.end(), {"-output_ts_offset", timing.start});
      const fs::path file = testing::make_tone_file(dir / (codec + "-at-" + timing.start + "." + format.extension),
                                                    encode, 48'000, timing.seconds);
      auto info = probe_audio_file(file.string(), options);
      ASSERT_TRUE(info.has_value()) << info.error();
      // Codecs add their own few milliseconds (priming, padding).
      EXPECT_NEAR(info->duration_seconds, timing.seconds, 0.06);
    }
  }
}

// An ADTS stream has no header for the whole file, and "-write_xing 0" leaves out the MP3 header
// that holds the frame count. The length must then come from counting what is decoded.
TEST(ProbeAudioFile, DecodesTheWholeFileWhenTheContainerStatesNoLength) {
  TempDir dir;
  velmora::testing::LogCapture capture;
  struct Case {
    const char* file;
    std::vector<std::string> encode;
  };
  const std::vector<Case> cases = {
      {"stream.aac", {"-c:a", "aac", "-f", "adts"}},
      {"noheader.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"}},
  };
  for (const auto& c : cases) {
    const fs::path file = testing::make_tone_file(dir / c.file, c.encode, 44'100, 3.0);
    capture.clear();
    auto info = probe_audio_file(file.string(), no_ffmpeg());
    ASSERT_TRUE(info.has_value()) << c.file << ": " << info.error();
    // Leaves room for about three codec frames of priming and padding: an MP3 frame lasts 1152 /
    // 44,100 = 0.026 s.
    EXPECT_NEAR(info->duration_seconds, 3.0, 0.08) << c.file;
    log::flush();
    EXPECT_EQ(capture.count("WARN", kAudioFileProbeTestTarget,
                            "Metadata extraction failed: Frame count not available in metadata, falling back to full "
                            "decode"),
              1u)
        << c.file;
  }

  // A file nothing can read fails with the decoder's message after the fast path's warning.
  velmora::testing::write_file(dir / "noise.ogg", std::string(10'000, '\x33'));
  capture.clear();
  auto info = probe_audio_file((dir / "noise.ogg").string(), no_ffmpeg());
  ASSERT_FALSE(info.has_value());
  EXPECT_TRUE(info.error().starts_with("Failed to probe audio format: ")) << info.error();
  log::flush();
  // Both attempts fail here, so the decoder's message appears twice: as the reason within this
  // warning and as the error returned.
  EXPECT_EQ(capture.count("WARN", kAudioFileProbeTestTarget, "Metadata extraction failed: Failed to probe audio format: "), 1u);
}

TEST(ProbeAudioFile, StemThatIsNotUtf8BecomesImportedAudio) {
  TempDir dir;
  // A lone 0xE9 followed by a dot is not valid UTF-8. The dot also ends the hex escape; a hex
  // digit in its place would be read as part of it.
  const fs::path file = testing::make_tone_file(dir / "caf\xe9.wav", {"-c:a", "pcm_s16le"});
  auto info = probe_audio_file(file.string(), no_ffmpeg());
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->filename, "Imported Audio");
  EXPECT_EQ(info->format, "WAV");
}

// Every way of asking throws, so the test holds whichever of them the command uses. The command
// must turn the exception into an error result and not let it through to its caller.
class ThrowingDialog final : public platform::FileDialog {
 public:
  std::optional<fs::path> pick_file(const std::vector<platform::FileFilter>&) override {
    throw std::runtime_error("display went away");
  }
  std::optional<fs::path> save_file(const std::vector<platform::FileFilter>&, const std::string&) override {
    throw std::runtime_error("display went away");
  }
  std::optional<std::vector<fs::path>> pick_files(const std::vector<platform::FileFilter>&) override {
    throw std::runtime_error("display went away");
  }
  void save_file_async(const std::vector<platform::FileFilter>&, const std::string&,
                       std::function<void(std::optional<fs::path>)>) override {
    throw std::runtime_error("display went away");
  }
};

TEST(AudioFileCommands, SelectionOffersOneAudioFilterAndProbesTheChoice) {
  TempDir dir;
  const fs::path wav = testing::make_tone_file(dir / "Standup.WAV", {"-c:a", "pcm_s16le"});
  velmora::testing::write_file(dir / "notes.txt", "x");
  platform::FakeFileDialog dialog;
  // Answers are taken in the order pushed, one for each call of the command: a good file, a
  // cancelled dialog, then a file of the wrong format.
  dialog.push_answer(wav);
  dialog.push_answer(std::nullopt);
  dialog.push_answer(dir / "notes.txt");

  auto chosen = select_and_validate_audio_command(dialog, no_ffmpeg());
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  // The result has two layers: the outer one says whether the command failed, the inner one
  // whether a file was chosen. A cancelled dialog is therefore a success with nothing inside.
  ASSERT_TRUE(chosen->has_value());
  EXPECT_EQ((*chosen)->filename, "Standup");
  EXPECT_EQ((*chosen)->format, "WAV");

  auto cancelled = select_and_validate_audio_command(dialog, no_ffmpeg());
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->has_value());

  auto refused = select_and_validate_audio_command(dialog, no_ffmpeg());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::string("Unsupported format: .txt. Supported: ") + kSupportedList);

  // The same extensions in the same order as kSupportedList; a format added to one must be added
  // to the other.
  const platform::FileFilter expected{"Audio Files",
                                      {"mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma"}};
  for (const auto& filters : dialog.calls()) EXPECT_EQ(filters, std::vector<platform::FileFilter>{expected});
  // The loop above would pass with no calls at all. Three calls also show that the refused file
  // did not bring the dialog up again.
  EXPECT_EQ(dialog.calls().size(), 3u);

  ThrowingDialog broken;
  auto failed = select_and_validate_audio_command(broken, no_ffmpeg());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "File dialog task failed: display went away");
}

TEST(AudioFileCommands, BothCommandsThroughTheHost) {
  TempDir dir;
  const fs::path wav = testing::make_tone_file(dir / "Weekly sync.wav", {"-c:a", "pcm_s16le"});
  velmora::testing::TestHost host;
  const std::string size = std::to_string(fs::file_size(wav));
  // Compared as text, so the order of the keys and the form of the numbers count: two seconds must
  // appear as 2.0, not 2. The path goes in unescaped, which works as long as it holds no quote or
  // backslash.
  const std::string info = R"({"path":")" + wav.string() + R"(","filename":"Weekly sync","duration_seconds":2.0,)"
                           R"("size_bytes":)" + size + R"(,"format":"WAV"})";

  EXPECT_EQ(host.invoke("main", "validate_audio_file_command", {{"path", wav.string()}}).dump(), R"({"ok":)" + info + "}");
  EXPECT_EQ(host.invoke("main", "validate_audio_file_command", {{"path", (dir / "gone.mp3").string()}}).dump(),
            R"({"err":"File does not exist: )" + (dir / "gone.mp3").string() + R"("})");

  // The answer has to be queued before the command runs, as no user is there to choose a file.
  ASSERT_TRUE(host.invoke("main", "testhost_queue_file_dialog_answer", {{"path", wav.string()}}).contains("ok"));
  EXPECT_EQ(host.invoke("main", "select_and_validate_audio_command").dump(), R"({"ok":)" + info + "}");
  // Queued without a path, the answer stands for a cancelled dialog, which reaches the caller as a
  // null "ok" and not as an "err".
  ASSERT_TRUE(host.invoke("main", "testhost_queue_file_dialog_answer").contains("ok"));
  EXPECT_EQ(host.invoke("main", "select_and_validate_audio_command").dump(), R"({"ok":null})");
}

}  // namespace
}  // namespace velmora::audio
