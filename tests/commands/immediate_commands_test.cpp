// The commands of the dispatcher itself: transcription status, console, audio files.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "command_harness.h"
#include "commands/read_audio_file.h"
#include "commands/register.h"
#include "platform/console/console.h"

namespace velmora::commands {
namespace {

using test::Call;
using test::error_of;

// Runs the dispatcher's own commands through a command entry, over a temporary folder tree and a
// fake console. The fixture sets the paths, registers the commands and then creates the entry; its
// tests go through call, which also checks that immediate commands have answered by the time
// handle returns. The app handle is shared with the entry, so a test can change a path and see the
// effect in the next call. The file tests compare exact bytes or error texts.
class ImmediateTest : public ::testing::Test {
 protected:
  explicit ImmediateTest(std::shared_ptr<platform::Console> console = std::make_shared<platform::FakeConsole>())
      : console_(std::move(console)) {
    app_ = std::make_shared<core::AppHandle>();
    app_->events = std::make_shared<core::NullEventSink>();
    // The data folder apart from the user folders, so that each root can be told apart.
    app_->paths = core::AppPaths::rooted_at(dir_.path() / "data");
    app_->paths.home = dir_.path() / "home";
    app_->paths.music_dir = dir_.path() / "Music";
    app_->paths.documents_dir = dir_.path() / "Documents";
    std::filesystem::create_directories(app_->paths.data_dir);
    auto table = std::make_shared<CommandTable>();
    register_dispatcher_commands(*table, console_);
    entry_ = std::make_unique<CommandEntry>(table, app_, core::desktop_origin());
  }

  // Calls `name`; immediate commands have answered when `handle` returns, and
  // `read_audio_file`, a task, answers from the blocking pool.
  Answer call(std::string name, core::Json args = core::Json::object()) {
    const bool immediate = name != "read_audio_file";
    Call c;
    entry_->handle(c.request(std::move(name), std::move(args)));
    // Has to be checked before the wait below, which would hide a late answer.
    if (immediate) {
      EXPECT_TRUE(c.answered()) << "not answered on the delivering thread";
    }
    return c.wait(std::chrono::seconds(20));
  }
  // Worked out on each call from the current paths. With an empty music folder it would be a
  // relative path, so the fallback test builds its own.
  std::filesystem::path recordings() const { return app_->paths.music_dir / "Velmora Recordings"; }

  velmora::testing::TempDir dir_;
  std::shared_ptr<platform::Console> console_;
  std::shared_ptr<core::AppHandle> app_;
  std::unique_ptr<CommandEntry> entry_;
};

TEST_F(ImmediateTest, TranscriptionStatusIsFixed) {
  EXPECT_EQ(call("get_transcription_status", core::Json{{"ignored", 1}}).json_text(),
            R"({"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0})");
}

TEST_F(ImmediateTest, ConsoleCommandsFollowTheWindowsLifecycle) {
  // Valid because the tests construct the fixture with its default argument, a FakeConsole.
  auto& fake = static_cast<platform::FakeConsole&>(*console_);
  EXPECT_EQ(error_of(call("hide_console")), "No console window found");
  EXPECT_EQ(call("show_console").json_text(), R"("Console shown")");
  EXPECT_TRUE(fake.visible());
  EXPECT_EQ(call("hide_console").json_text(), R"("Console hidden")");
  EXPECT_FALSE(fake.visible());
  // A console that exists is only ever hidden by toggling.
  EXPECT_EQ(call("toggle_console").json_text(), R"("Console hidden")");
  // The window was already hidden before the toggle, and toggling did not bring it back; it takes
  // show_console to do that.
  EXPECT_FALSE(fake.visible());
  EXPECT_EQ(call("show_console").json_text(), R"("Console shown")");
  EXPECT_TRUE(fake.visible());
}

TEST(ConsoleCommands, ThisPlatformHasNoConsoleWindow) {
  auto app = std::make_shared<core::AppHandle>();
  auto table = std::make_shared<CommandTable>();
  // This registration is handed no console, unlike the fixture's. Toggling without a window tries
  // to make one, which is why it fails with the same text as show_console.
  register_commands(*table);
  CommandEntry entry(table, app, core::desktop_origin());
  EXPECT_EQ(error_of(test::call_entry(entry, "hide_console", core::Json::object())), "No console window found");
  EXPECT_EQ(error_of(test::call_entry(entry, "show_console", core::Json::object())), "Failed to allocate console");
  EXPECT_EQ(error_of(test::call_entry(entry, "toggle_console", core::Json::object())), "Failed to allocate console");
}

TEST_F(ImmediateTest, ReadAudioFileAnswersBytesInsideTheRoots) {
  velmora::testing::write_file(recordings() / "meeting" / "audio.mp4", "abc");
  velmora::testing::write_file(recordings() / "meeting" / "empty.wav", "");
  // The length is passed because the data starts with a zero byte; without it the string would end
  // there and be empty.
  velmora::testing::write_file(app_->paths.data_dir / "imported.wav", std::string("\x00\xff\x7f", 3));
  // A bytes answer, never a JSON array: the page gets a Uint8Array.
  auto bytes_of = [&](const std::filesystem::path& path) -> std::optional<Bytes> {
    auto answer = call("read_audio_file", {{"filePath", path.string()}});
    // Empty for an error or a non-bytes answer, so neither can pass for the empty file, whose
    // answer is a present but empty Bytes.
    if (!answer.ok || !answer.bytes()) return std::nullopt;
    return *answer.bytes();
  };
  EXPECT_EQ(bytes_of(recordings() / "meeting" / "audio.mp4"), Bytes({97, 98, 99}));
  EXPECT_EQ(bytes_of(recordings() / "meeting" / "empty.wav"), Bytes{});
  EXPECT_EQ(bytes_of(app_->paths.data_dir / "imported.wav"), Bytes({0, 255, 127}));
  // A path with "." and ".." steps that stays inside.
  EXPECT_EQ(bytes_of(recordings() / "meeting" / ".." / "meeting" / "." / "audio.mp4"), Bytes({97, 98, 99}));
}

TEST_F(ImmediateTest, ReadAudioFileRefusals) {
  velmora::testing::write_file(recordings() / "meeting" / "audio.mp4", "abc");
  velmora::testing::write_file(dir_.path() / "outside" / "secret.wav", "xyz");
  // Its name begins with the root's name, so a plain text-prefix check would let it in; the
  // comparison has to go by whole path components.
  velmora::testing::write_file(app_->paths.music_dir / "Velmora Recordings Old" / "audio.mp4", "old");
  // The link lies inside a root and its target outside; the refusal shows that the target counts.
  std::filesystem::create_symlink(dir_.path() / "outside" / "secret.wav", recordings() / "meeting" / "link.wav");
  // The data folder is a root, as imported.wav in the test above shows, so the extension alone
  // keeps these files out.
  for (const char* name : {"meeting_minutes.sqlite", "master.key"}) velmora::testing::write_file(app_->paths.data_dir / name, "x");
  for (const char* name : {"metadata.json", "noext", "audio.mp4.json"}) {
    velmora::testing::write_file(recordings() / "meeting" / name, "x");
  }
  // Both ends are inside the roots and the link's name ends in .mp4, so only a check on the
  // target's extension refuses it.
  std::filesystem::create_symlink(app_->paths.data_dir / "meeting_minutes.sqlite", recordings() / "meeting" / "db-link.mp4");
  // A folder with an audio name passes the root and extension checks and is stopped by the
  // file-type check, hence its different text.
  std::filesystem::create_directories(recordings() / "folder.wav");
  const std::string denied = "Access denied: path is outside the allowed directories";
  struct Case {
    std::filesystem::path path;
    std::string error_prefix;
  };
  // The second path climbs from meeting through Velmora Recordings and Music to the temporary
  // folder, then enters outside. A missing file gives the same resolve error inside and outside
  // the roots, so resolving comes before the root check.
  const Case cases[] = {
      {dir_.path() / "outside" / "secret.wav", denied},
      {recordings() / "meeting" / ".." / ".." / ".." / "outside" / "secret.wav", denied},
      {recordings() / "meeting" / "link.wav", denied},
      {app_->paths.music_dir / "Velmora Recordings Old" / "audio.mp4", denied},
      {recordings() / "meeting" / "missing.wav", "Cannot resolve path: No such file or directory"},
      {dir_.path() / "outside" / "missing.wav", "Cannot resolve path: No such file or directory"},
      // Inside the roots, only audio and video files are read.
      {app_->paths.data_dir / "meeting_minutes.sqlite", denied},
      {app_->paths.data_dir / "master.key", denied},
      {recordings() / "meeting" / "metadata.json", denied},
      {recordings() / "meeting" / "noext", denied},
      {recordings() / "meeting" / "audio.mp4.json", denied},
      {recordings() / "meeting" / "db-link.mp4", denied},  // a link named .mp4 to the database
      {recordings(), denied},
      {recordings() / "folder.wav",
       "Failed to read audio file: " + (recordings() / "folder.wav").string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(error_of(call("read_audio_file", {{"filePath", c.path.string()}})), c.error_prefix);
  }
  EXPECT_EQ(error_of(call("read_audio_file", {{"filePath", 5}})),
            "invalid args `filePath` for command `read_audio_file`: invalid type: integer `5`, expected a string");
}

// Only the last extension counts and it must match whole: a.mp4.part, a.mp and a.mp44 fail. A name
// that is just .mp4 counts as having no extension, as in std::filesystem.
TEST(AudioFileExtension, AcceptsTheMediaContainersInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"a.mp4", true},  {"a.M4A", true},  {"a.wav", true},   {"a.Mp3", true},  {"a.flac", true},
      {"a.ogg", true},  {"a.OPUS", true}, {"a.webm", true},  {"a.aac", true},  {"a.mkv", true},
      {"a.db", false},  {"a", false},     {".mp4", false},   {"a.mp4.part", false}, {"a.json", false},
      {"a.mp", false},  {"a.mp44", false}, {"a.sqlite-wal", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(has_audio_file_extension(name), expected) << name;
}

TEST_F(ImmediateTest, RecordingsRootFallsBackToDocumentsWhenNoMusicFolder) {
  // Changed after the entry was built, so the command has to look the folder up at call time.
  app_->paths.music_dir.clear();
  auto file = app_->paths.documents_dir / "Velmora Recordings" / "a.wav";
  velmora::testing::write_file(file, "A");
  auto answer = call("read_audio_file", {{"filePath", file.string()}});
  ASSERT_NE(answer.bytes(), nullptr) << answer.json_text();
  EXPECT_EQ(*answer.bytes(), Bytes{65});
  // A save folder chosen elsewhere is not a root.
  velmora::testing::write_file(app_->paths.home / "Meetings" / "b.wav", "B");
  // The file exists, so this is the root check speaking and not a failed resolve.
  EXPECT_EQ(error_of(call("read_audio_file", {{"filePath", (app_->paths.home / "Meetings" / "b.wav").string()}})),
            "Access denied: path is outside the allowed directories");
}

// A pipe, a socket or a device under an audio file's name is refused at once and never
// waited on (a pipe without a writer would hold the read until someone wrote to it).
TEST_F(ImmediateTest, ReadAudioFileRefusesWhatIsNotARegularFileAtOnce) {
  const auto folder = recordings() / "meeting";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "audio.mp4").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (folder / "audio.wav").string();
  // sun_path is a fixed array. Strictly less leaves room for the final zero, which the copy does
  // not write and the zero-initialised address supplies.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::filesystem::path> refused = {folder / "audio.mp4", folder / "audio.wav"};
  // The device /dev/zero is, under an audio file's name (making one needs root).
  if (::mknod((folder / "audio.mkv").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
    refused.push_back(folder / "audio.mkv");
  } else {
    std::cerr << "no device case: making a device needs root\n";
  }
  // The names all carry accepted extensions inside a root, so each refusal rests on the node's
  // type.
  for (const auto& path : refused) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(error_of(call("read_audio_file", {{"filePath", path.string()}})),
              "Failed to read audio file: " + path.string() + " is not a regular file");
  }
  ::close(sock);
}

}  // namespace
}  // namespace velmora::commands
