// velmora-testhost as a process, driven over HTTP as a page would drive it.
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "support/testhost.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using velmora::testing::TestHost;

core::Json ok(core::Json v) { return core::Json{{"ok", std::move(v)}}; }
core::Json err(std::string text) { return core::Json{{"err", std::move(text)}}; }

// A data folder that already holds a database (an empty file is one): no first-launch
// event arrives in the middle of the events a test counts.
TestHost::Options with_database() {
  TestHost::Options options;
  options.before_start = [](const std::filesystem::path& data) { velmora::testing::write_file(data / "meeting_minutes.sqlite", ""); };
  return options;
}

TEST(TestHost, AnswersCommandsThroughTheGuard) {
  TestHost host;
  EXPECT_EQ(host.invoke("main", "get_transcription_status"),
            ok({{"chunks_in_queue", 0}, {"is_processing", false}, {"last_activity_ms", 0}}));
  EXPECT_EQ(host.invoke("main", "no_such_command"), err("Command no_such_command not found"));
  EXPECT_EQ(host.invoke("main", "Get_transcription_status"), err("Command Get_transcription_status not found"));
  // Small windows: refused with the guard's text, even for unknown names.
  EXPECT_EQ(host.invoke("recorder-widget", "get_transcription_status"),
            err("This command is not available in this window"));
  EXPECT_EQ(host.invoke("recorder-widget", "no_such_command"), err("This command is not available in this window"));
  EXPECT_EQ(host.invoke("Main", "get_transcription_status"), err("This command is not available in this window"));
  // A refused command with bad arguments still gets the guard's text.
  EXPECT_EQ(host.invoke("recording-prompt", "read_audio_file", {{"filePath", 5}}),
            err("This command is not available in this window"));
  EXPECT_EQ(host.invoke("main", "read_audio_file", {{"filePath", 5}}),
            err("invalid args `filePath` for command `read_audio_file`: invalid type: integer `5`, expected a string"));
  EXPECT_TRUE(host.wait_for_output("Blocked command 'get_transcription_status' from WebView window 'recorder-widget'"));
}

TEST(TestHost, ServesFromItsDataFolder) {
  TestHost::Options options;
  options.before_start = [](const std::filesystem::path& data) { velmora::testing::write_file(data / "clip.wav", std::string("h\0\xffi", 4)); };
  TestHost host(options);
  // A bytes answer comes as the bytes themselves, not as JSON.
  const std::string body =
      core::dump_json(core::Json{{"window", "main"}, {"cmd", "read_audio_file"},
                                 {"args", {{"filePath", (host.data_dir() / "clip.wav").string()}}}});
  auto reply = host.post_invoke(body, {{"Authorization", "Bearer " + host.token()}});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/octet-stream");
  EXPECT_EQ(reply.body, std::string("h\0\xffi", 4));
  EXPECT_TRUE(std::filesystem::exists(host.data_dir() / "logs"));
}

// A named pipe in a meeting folder, under the audio file's name and with nothing writing
// to it: the read is refused at once, and the commands after it are answered meanwhile
// (a read waiting on the pipe used to hold every command until something wrote to it).
TEST(TestHost, APipeForTheAudioFileHoldsNoCommandUp) {
  TestHost host;
  const auto folder = host.data_dir() / "Music" / "Velmora Recordings" / "Piped_2025-03-07_14-05";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "audio.mp4").c_str(), 0600), 0);
  auto read = std::async(std::launch::async, [&] {
    return host.invoke("main", "read_audio_file", {{"filePath", (folder / "audio.mp4").string()}});
  });
  EXPECT_TRUE(host.invoke("main", "get_recording_state").contains("ok"));
  EXPECT_EQ(read.get(),
            err("Failed to read audio file: " + (folder / "audio.mp4").string() + " is not a regular file"));
  EXPECT_TRUE(host.invoke("main", "get_recording_state").contains("ok"));
}

TEST(TestHost, OriginHeaderIsThePageAddress) {
  TestHost host;
  const std::string body = R"({"window":"main","cmd":"get_transcription_status","args":{}})";
  const std::string bearer = "Bearer " + host.token();
  struct Case {
    std::string origin;
    bool allowed;
  };
  const Case cases[] = {
      {host.base_url(), true},
      {"http://localhost:" + std::to_string(host.port()), false},
      {"http://127.0.0.1:" + std::to_string(host.port() == 65535 ? 1 : host.port() + 1), false},
      {"https://example.com", false},
      {"velmora://localhost", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto reply = host.post_invoke(body, {{"Authorization", bearer}, {"Origin", c.origin}});
    ASSERT_EQ(reply.status, 200);
    bool refused = reply.body == R"({"err":"This command is not available in this window"})";
    EXPECT_EQ(!refused, c.allowed) << reply.body;
  }
}

TEST(TestHost, WrongOrMissingTokenRunsNothing) {
  TestHost host(with_database());
  auto events = host.events("main");
  const std::string emit = R"({"window":"main","cmd":"testhost_emit_event","args":{"event":"should-not-happen"}})";
  const std::map<std::string, std::string> bad_headers[] = {
      {},
      {{"Authorization", "Bearer wrong"}},
      {{"Authorization", "Bearer " + host.token() + "x"}},
      {{"Authorization", host.token()}},
      {{"Authorization", "Basic " + host.token()}},
  };
  for (const auto& headers : bad_headers) EXPECT_EQ(host.post_invoke(emit, headers).status, 401);
  EXPECT_EQ(host.events_with_query("token=wrong&window=main")->next(200ms), std::nullopt);
  // The right token reaches the command, and its event is the first the stream sees.
  EXPECT_EQ(host.invoke("main", "testhost_emit_event", {{"event", "did-happen"}}), ok(nullptr));
  auto first = events->next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "did-happen");
}

TEST(TestHost, BadRequestBodiesAreRefused) {
  TestHost host;
  const std::map<std::string, std::string> auth = {{"Authorization", "Bearer " + host.token()}};
  for (std::string body : {"", "not json", "[]", R"({"cmd":"get_transcription_status"})", R"({"window":"main","cmd":5})"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(host.post_invoke(body, auth).status, 400);
  }
}

TEST(TestHost, EventsReachTheirWindowsInOrder) {
  TestHost host(with_database());
  auto main = host.events("main");
  auto widget = host.events("recorder-widget");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(host.invoke("main", "testhost_emit_event", {{"event", "tick"}, {"payload", {{"n", i}, {"a", "x"}}}}),
              ok(nullptr));
  }
  EXPECT_EQ(host.invoke("main", "testhost_emit_event",
                        {{"event", "widget-only"}, {"payload", 1}, {"window", "recorder-widget"}}),
            ok(nullptr));
  EXPECT_EQ(host.invoke("main", "testhost_emit_event", {{"event", "bad name"}}),
            err("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  for (int i = 0; i < 5; ++i) {
    auto e = main->next();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "tick");
    EXPECT_EQ(core::dump_json(e->data), "{\"n\":" + std::to_string(i) + ",\"a\":\"x\"}");
    auto w = widget->next();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->data, e->data);
  }
  auto only = widget->next();
  ASSERT_TRUE(only);
  EXPECT_EQ(only->name, "widget-only");
  EXPECT_EQ(main->next(300ms), std::nullopt);
}

TEST(TestHost, LongCallsDoNotHoldUpOthers) {
  TestHost host;
  auto events = host.events("main");  // an open stream holds a connection too
  constexpr int kLong = 12;
  std::vector<std::future<core::Json>> long_calls;
  for (int i = 0; i < kLong; ++i) {
    long_calls.push_back(std::async(std::launch::async, [&] { return host.invoke("main", "testhost_hold"); }));
  }
  // A failed check below still lets the calls go, before their futures wait for them.
  struct ReleaseAtEnd {
    TestHost& host;
    ~ReleaseAtEnd() {
      try {
        host.invoke("main", "testhost_release");
      } catch (const std::exception&) {
      }
    }
  } release_at_end{host};
  // Every long call is in the host, holding its connection and its task.
  for (int i = 0; i < kLong; ++i) ASSERT_TRUE(events->next_named("testhost-held")) << i << " calls held";
  EXPECT_EQ(host.invoke("main", "get_transcription_status")["ok"]["is_processing"], false);
  EXPECT_EQ(host.invoke("main", "testhost_sleep", {{"ms", 1}}), ok(1));
  // Both short calls were answered while every long one was still held.
  for (auto& f : long_calls) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(host.invoke("main", "testhost_release"), ok(kLong));
  for (auto& f : long_calls) EXPECT_EQ(f.get(), ok(nullptr));
}

// The program's embedded pages (compared byte for byte in tests/app/testhost_pages_test).
TEST(TestHost, ServesTheEmbeddedPages) {
  TestHost host;
  for (const char* path : {"/", "/settings", "/no/such/page"}) {
    auto page = host.get(path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_NE(page.body.find("<html"), std::string::npos) << path;
  }
}

TEST(TestHost, TerminationIsCleanWithStreamsAndCallsOpen) {
  TestHost host;
  auto events = host.events("main");
  auto waiting = std::async(std::launch::async, [&] {
    return host.post_invoke(R"({"window":"main","cmd":"testhost_hold","args":{}})",
                            {{"Authorization", "Bearer " + host.token()}});
  });
  // The call is in the host, and stays there: nothing lets it go.
  EXPECT_TRUE(events->next_named("testhost-held"));
  EXPECT_EQ(host.terminate(), 0);
  auto reply = waiting.get();
  EXPECT_NE(reply.status, 200);
  EXPECT_TRUE(host.wait_for_output("Received signal 15, exiting"));
}

}  // namespace
}  // namespace velmora
