// The cost of a command on the delivering thread (guard + dispatch + task start), next
// to the runtime's own cost of starting a job; the end-to-end rate of small task
// commands; and `read_audio_file`'s JSON answer for a 16 MiB file next to writing the
// same bytes through the JSON library.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>

#include "bench_report.h"
#include "commands/entry.h"
#include "commands/read_audio_file.h"
#include "commands/register.h"

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

// Measures three things in turn: handing commands to the entry, starting bare jobs on the runtime,
// and turning a file into JSON text. Each command built here carries a reply that only bumps a
// shared atomic counter, so main can tell when the last answer is in by spinning until the counter
// reaches the number sent. The reply holds that counter by reference, so the counter has to
// outlive every request; main's wait ensures this.
commands::CommandRequest make_request(std::atomic<int>& answered) {
  commands::CommandRequest r;
  r.name = "api_get_meeting";
  r.payload = core::Json{{"meetingId", "meeting-1234"}, {"limit", 10}, {"offset", 0}};
  r.window = "main";
  r.page_url = "velmora://localhost/meeting-details";
  r.reply = commands::Reply(r.name, [&answered](commands::Answer) { answered.fetch_add(1); });
  return r;
}

}  // namespace

int main() {
  constexpr int kCalls = 50'000;
  auto app = std::make_shared<core::AppHandle>();
  app->events = std::make_shared<core::NullEventSink>();
  auto table = std::make_shared<commands::CommandTable>();
  commands::register_commands(*table);
  // The handler only echoes its three arguments, so the figures hold no database work. The `arg`
  // entries pair with the lambda's parameters by position, and their keys must match the payload
  // in `make_request`.
  table->task(
      "api_get_meeting",
      [](const std::string& id, std::int64_t limit, std::int64_t offset) {
        return core::Json{{"id", id}, {"limit", limit}, {"offset", offset}};
      },
      commands::arg<std::string>("meetingId"), commands::arg<std::int64_t>("limit"),
      commands::arg<std::int64_t>("offset"));
  commands::CommandEntry entry(table, app, core::desktop_origin());

  // Delivering-thread time per command, and the whole run until every answer is in.
  std::atomic<int> answered{0};
  std::vector<commands::CommandRequest> requests;
  requests.reserve(kCalls);
  // Requests are built before the clock starts, which keeps their strings and JSON out of the
  // delivery time.
  for (int i = 0; i < kCalls; ++i) requests.push_back(make_request(answered));
  auto t0 = Clock::now();
  for (auto& r : requests) entry.handle(std::move(r));
  // Taken before the wait below, so it covers just the `handle` calls; `total` shares the same
  // start and also includes the wait.
  double deliver = std::chrono::duration<double>(Clock::now() - t0).count();
  while (answered.load() < kCalls) std::this_thread::yield();
  double total = std::chrono::duration<double>(Clock::now() - t0).count();

  std::atomic<int> ran{0};
  auto t1 = Clock::now();
  for (int i = 0; i < kCalls; ++i) app->runtime->spawn_blocking([&ran] { ran.fetch_add(1); });
  double spawn = std::chrono::duration<double>(Clock::now() - t1).count();
  while (ran.load() < kCalls) std::this_thread::yield();

  // Seconds for the whole loop become microseconds per call: 0.1 s over 50,000 calls is 2 us.
  bench::report("command delivering-thread time", deliver / kCalls * 1e6, "us/command", "runtime job start",
                spawn / kCalls * 1e6, "us/job");
  bench::report("task commands answered", kCalls / total, "commands/s", "runtime job starts", kCalls / spawn,
                "jobs/s");

  // read_audio_file's answer text.
  auto dir = std::filesystem::temp_directory_path() / ("velmora-bench-commands-" + std::to_string(::getpid()));
  auto paths = core::AppPaths::rooted_at(dir);
  auto file = paths.data_dir / "audio.mp4";
  std::filesystem::create_directories(paths.data_dir);
  std::string bytes(16 << 20, '\0');
  // Varies the content so the numbers to write differ in digit count: byte 0 is 0, byte 1 is the
  // low eight bits of 324027, which is 187.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  // The temporary stream closes at the end of this statement, so the bytes are flushed before the
  // first read.
  std::ofstream(file, std::ios::binary) << bytes;
  double ours = bench::best_wall_seconds(3, [&] {
    auto answer = commands::read_audio_file(paths, file.string());
    if (!answer) std::abort();
  });
  double library = bench::best_wall_seconds(3, [&] {
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    auto text = core::dump_json(core::Json(data));
    if (text.empty()) std::abort();
  });
  double mib = static_cast<double>(bytes.size()) / (1 << 20);
  bench::report("read_audio_file answer", mib / ours, "MiB/s", "bytes written by the JSON library", mib / library,
                "MiB/s");
  std::filesystem::remove_all(dir);
  return 0;
}
