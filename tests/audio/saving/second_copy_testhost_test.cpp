// Two copies of velmora-testhost on one data folder (as two sessions of one user, or a
// desktop without the message bus that keeps a second launch out): the second copy's
// start removes what crashes left of the program's writes, and nothing of what the
// first copy is writing now. The work is held where it is under way: an import's
// conversion and the join of a stop by an ffmpeg that waits at a gate of the test's, a
// checkpoint's write by stopping the first copy (SIGSTOP) the moment its private
// folder appears.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio/batch/batch_test_support.h"
#include "audio/import/audio_file_fixtures.h"
#include "audio/import/unfinished_imports.h"
#include "audio/pulse_test_support.h"
#include "audio/saving/gated_ffmpeg.h"
#include "audio/saving/leftover_sweep.h"
#include "audio/saving/saver_test_support.h"
#include "core/path_lock.h"
#include "core/private_folder.h"
#include "support/eventually.h"
#include "support/testhost.h"
#include "support/time_scale.h"

namespace velmora::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using velmora::testing::GatedFfmpeg;
using velmora::testing::TestHost;

// The folders of `recordings` (the meeting folders).
std::vector<fs::path> meeting_folders(const fs::path& recordings) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(recordings, ec))
    if (entry.is_directory()) found.push_back(entry.path());
  std::sort(found.begin(), found.end());
  return found;
}

// A private folder as a writer that was killed leaves it (no process holds it).
fs::path plant_stale(const fs::path& in, const std::string& file) {
  const fs::path folder = in / ("." + file + "." + core::random_name_part() + ".tmp");
  velmora::testing::write_file(folder / file, "half written");
  return folder;
}

Json call(TestHost& host, std::string_view cmd, const Json& args = Json::object()) {
  return host.invoke("main", cmd, args);
}

TEST(SecondCopy, ItsStartLeavesAnImportUnderWayAndSweepsWhatAKilledCopyLeft) {
  velmora::testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path recordings = data / "Music" / "Velmora Recordings";
  const fs::path source = velmora::testing::silent_file(dir.path() / "call.mkv", 3.0, {"-c:a", "flac"});
  const GatedFfmpeg ffmpeg(dir.path() / "ffmpeg");
  const Json import_args = {{"sourcePath", source.string()}, {"title", "Call"}};

  // A copy killed while its import converts: its meeting folder, with the copy of the
  // source, the conversion's folder and the marker, stays behind.
  fs::path killed_folder;
  {
    TestHost killed(ffmpeg.host_on(data));
    ASSERT_EQ(call(killed, "initialize_fresh_database"), (Json{{"ok", nullptr}}));
    ASSERT_EQ(call(killed, "start_import_audio_command", import_args), (Json{{"ok", {{"message", "Import started"}}}}));
    ASSERT_TRUE(ffmpeg.wait_for_calls(1));
    killed.terminate(std::chrono::seconds(20), SIGKILL);
    ASSERT_EQ(meeting_folders(recordings).size(), 1u);
    killed_folder = meeting_folders(recordings)[0];
    ASSERT_TRUE(fs::exists(killed_folder / kUnfinishedImportMarker));
    ASSERT_EQ(velmora::testing::names_starting_with(killed_folder, ".velmora_decode_").size(), 1u);
  }

  // The next copy's start sweeps it, though the killed copy's ffmpeg still waits.
  TestHost first(ffmpeg.host_on(data));
  EXPECT_FALSE(fs::exists(killed_folder)) << "what a killed copy left outlived the next start";
  for (pid_t pid : ffmpeg.waiting()) ::kill(pid, SIGKILL);
  auto events = first.events("main");
  ASSERT_EQ(call(first, "start_import_audio_command", import_args), (Json{{"ok", {{"message", "Import started"}}}}));
  ASSERT_TRUE(ffmpeg.wait_for_calls(2));
  ASSERT_EQ(meeting_folders(recordings).size(), 1u);
  const fs::path live = meeting_folders(recordings)[0];
  const auto conversion = velmora::testing::names_starting_with(live, ".velmora_decode_");
  ASSERT_EQ(conversion.size(), 1u);

  // A second copy starts while the first one's import converts: it keeps all of it.
  {
    TestHost second(ffmpeg.host_on(data));
    EXPECT_TRUE(fs::exists(live / "audio.mkv"));
    EXPECT_TRUE(fs::exists(live / kUnfinishedImportMarker));
    EXPECT_TRUE(fs::exists(live / conversion[0]));
    EXPECT_TRUE(second.wait_for_output("Kept the folder of an import that a running copy of the program makes: "))
        << second.output();
    EXPECT_EQ(second.terminate(), 0);
  }

  ffmpeg.open();
  std::optional<velmora::testing::SseEvent> outcome;
  while (auto event = events->next(velmora::testing::scaled(120s))) {
    if (event->name == "import-complete" || event->name == "import-error") {
      outcome = std::move(event);
      break;
    }
  }
  ASSERT_TRUE(outcome) << first.output();
  ASSERT_EQ(outcome->name, "import-complete") << outcome->data.dump();
  for (const char* file : {"audio.mkv", "transcripts.json", "metadata.json"})
    EXPECT_TRUE(fs::exists(live / file)) << file;
  EXPECT_FALSE(fs::exists(live / kUnfinishedImportMarker));
  const auto meetings = call(first, "api_get_meetings")["ok"];
  ASSERT_EQ(meetings.size(), 1u) << meetings.dump();
  EXPECT_EQ(meetings[0]["id"], outcome->data["meeting_id"]);
  EXPECT_EQ(first.terminate(), 0);
}

// Watches a folder for what is made in it.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_ONLYDIR) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The name of the next folder (or, with `folders` false, file) made there within
  // `timeout`; empty when none was, or the watch failed.
  std::string next(std::chrono::milliseconds timeout, bool folders = true) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    alignas(inotify_event) char buffer[4096];
    while (fd_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) continue;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len > 0 && ((event->mask & IN_ISDIR) != 0) == folders) return event->name;
      }
    }
    return {};
  }

 private:
  int fd_;
};

// Waits until every thread of `pid` has stopped: a stop signal is delivered to the
// threads of a process a moment after kill() returns, and until then they run on.
bool wait_until_stopped(pid_t pid) {
  return velmora::testing::eventually(
      [&] {
        std::error_code ec;
        const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
        bool all = true;
        for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
          const std::string stat = velmora::testing::read_file(it->path() / "stat");
          // "pid (name) S ...": the state follows the name's closing parenthesis.
          const auto close = stat.rfind(')');
          if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') all = false;
        }
        return !ec && all;
      },
      velmora::testing::scaled(10s));
}

TEST(SecondCopy, ItsStartLeavesACheckpointAndAJoinUnderWay) {
  if (!testing::shared_pulse_available()) GTEST_SKIP() << "no PulseAudio test server (run under with-test-services.sh)";
  velmora::testing::TempDir dir;
  const fs::path data = dir.path() / "data";
  const GatedFfmpeg ffmpeg(dir.path() / "ffmpeg");
  testing::PulseTestHost pulse(ffmpeg.host_on(data, {"--checkpoint-seconds", "1"}));
  TestHost& first = pulse.host;
  auto events = first.events("main");
  ASSERT_EQ(call(first, "start_recording", testing::virtual_devices_recording("Two copies")).dump(), R"({"ok":null})");
  const fs::path folder = call(first, "get_meeting_folder_path")["ok"].get<std::string>();
  const fs::path checkpoints = folder / ".checkpoints";
  ASSERT_TRUE(velmora::testing::eventually([&] { return fs::exists(checkpoints / "audio_chunk_000.mp4"); },
                                           velmora::testing::scaled(30s)));

  // The first copy stopped in the middle of a checkpoint's write: its private folder is
  // there and held, so the write has begun and not ended. (Stopped between making the
  // folder and taking its lock, the write has not begun: a start may remove that folder,
  // and the write takes another.) The first copy is stopped when the folder appears, and
  // again when the checkpoint's file appears in it, which it makes once it holds the
  // folder; a write lasts only milliseconds, so this is tried at several checkpoints.
  fs::path writing;
  auto stop_first = [&] { return ::kill(first.pid(), SIGSTOP) == 0 && wait_until_stopped(first.pid()); };
  auto held = [&](const fs::path& candidate) {
    auto lock = core::PathLock::try_lock(candidate);
    return !lock && lock.error().kind == core::PathLock::Refusal::Kind::Held;
  };
  {
    FolderWatch watch(checkpoints);
    for (int attempt = 0; attempt < 60 && writing.empty(); ++attempt) {
      const std::string made = watch.next(velmora::testing::scaled(10s));
      ASSERT_FALSE(made.empty()) << "no checkpoint's private folder appeared";
      ASSERT_TRUE(stop_first());
      const fs::path candidate = checkpoints / made;
      if (is_private_temporary_name(made) && fs::is_directory(candidate)) {
        if (held(candidate)) {
          writing = candidate;
          break;
        }
        FolderWatch inside(candidate);
        ::kill(first.pid(), SIGCONT);
        const bool file_made = !inside.next(velmora::testing::scaled(5s), false).empty();
        ASSERT_TRUE(stop_first());
        if (file_made && fs::is_directory(candidate) && held(candidate)) {
          writing = candidate;
          break;
        }
      }
      ::kill(first.pid(), SIGCONT);
    }
  }
  ASSERT_FALSE(writing.empty()) << "no checkpoint's write was caught under way";
  const fs::path stale_checkpoint = plant_stale(checkpoints, "audio_chunk_090.mp4");
  {
    TestHost second(ffmpeg.host_on(data));
    EXPECT_TRUE(fs::exists(writing)) << "the second copy's start removed a checkpoint being written";
    EXPECT_FALSE(fs::exists(stale_checkpoint)) << "what a killed writer left outlived the start";
    EXPECT_EQ(second.terminate(), 0);
  }
  ::kill(first.pid(), SIGCONT);
  ASSERT_TRUE(velmora::testing::eventually([&] { return !fs::exists(writing); }, velmora::testing::scaled(20s)));
  std::this_thread::sleep_for(2s);  // two more checkpoints

  // The stop, while ffmpeg joins the checkpoints (it waits at the gate).
  auto stopped = std::async(std::launch::async, [&] {
    return call(first, "stop_recording", Json{{"args", {{"save_path", (dir.path() / "saved.json").string()}}}});
  });
  ASSERT_TRUE(ffmpeg.wait_for_calls(1));
  const auto joins = velmora::testing::names_starting_with(folder, ".audio.mp4.");
  ASSERT_EQ(joins.size(), 1u);
  const fs::path stale_join = plant_stale(folder, "audio.mp4");
  {
    TestHost third(ffmpeg.host_on(data));
    EXPECT_TRUE(fs::exists(folder / joins[0])) << "the third copy's start removed the join under way";
    EXPECT_FALSE(fs::exists(stale_join));
    EXPECT_EQ(third.terminate(), 0);
  }
  ffmpeg.open();
  EXPECT_EQ(stopped.get().dump(), R"({"ok":null})");
  const auto seen = events->until("recording-stopped", velmora::testing::scaled(120s));
  ASSERT_FALSE(seen.empty());
  std::string last_progress;
  for (const auto& e : seen) {
    if (e.name == "recording-shutdown-progress") last_progress = e.data["message"].get<std::string>();
    EXPECT_FALSE(e.name == "recording-error" && e.data.is_object() && e.data["error"] == "save_failed") << e.data;
  }
  EXPECT_EQ(last_progress, "Recording stopped successfully");
  EXPECT_FALSE(seen.back().data.contains("save_failure")) << seen.back().data;
  auto length = testing::probe_duration(folder / "audio.mp4");
  ASSERT_TRUE(length.has_value());
  EXPECT_GT(*length, 3.0);
  EXPECT_EQ(first.terminate(), 0);
}

}  // namespace
}  // namespace velmora::audio
