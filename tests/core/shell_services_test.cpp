// Paths, events and managed state: what the rest of the program reaches through the
// application handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/paths.h"
#include "core/state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace velmora::core;
using velmora::testing::ScopedEnv;
using velmora::testing::TempDir;
using velmora::testing::write_file;

TEST(AppPaths, FollowTheXdgFolders) {
  TempDir dir;
  auto home = dir / "home";
  write_file(home / "cfg" / "user-dirs.dirs",
             "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"/srv/music\"\n");
  ScopedEnv h("HOME", home.c_str());
  ScopedEnv cfg("XDG_CONFIG_HOME", (home / "cfg").c_str());
  // The music and documents folders expected below come from user-dirs.dirs, so variables of the
  // same names set for the test runner must not take part.
  ScopedEnv music("XDG_MUSIC_DIR", nullptr);
  ScopedEnv docs("XDG_DOCUMENTS_DIR", nullptr);
  {
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    auto p = AppPaths::from_environment();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data_dir, dir / "data" / "com.velmora.app");
    EXPECT_EQ(p->log_dir, dir / "data" / "com.velmora.app" / "logs");
    // An absolute entry is taken as it stands, while $HOME in the other entry is replaced by the
    // home folder set above.
    EXPECT_EQ(p->music_dir, "/srv/music");
    EXPECT_EQ(p->documents_dir, home / "Dokumente");
  }
  {
    // A relative XDG_DATA_HOME is not valid and is ignored.
    ScopedEnv data("XDG_DATA_HOME", "relative/data");
    auto p = AppPaths::from_environment();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data_dir, home / ".local/share/com.velmora.app");
  }
  {
    // XDG_CONFIG_HOME is still set here, yet without a home folder the lookup has to fail as a
    // whole instead of returning partly filled paths.
    ScopedEnv no_home("HOME", nullptr);
    auto p = AppPaths::from_environment();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "unknown path");
  }
  // With an explicit root the application id is not appended: the data folder is the root itself.
  auto rooted = AppPaths::rooted_at(dir.path());
  EXPECT_EQ(rooted.data_dir, dir.path());
  EXPECT_EQ(rooted.log_dir, dir / "logs");
}

TEST(Events, NamesCheckedAsTheShellDoes) {
  RecordingEventSink sink;
  for (const char* good : {"recording-started", "a/b:c_d-9", "X"}) {
    EXPECT_TRUE(sink.emit(good, nullptr)) << good;
  }
  // "ümlaut" fails because the letters allowed are ASCII ones; the empty name is refused too.
  for (const char* bad : {"", "has space", "dot.ted", "ümlaut", "semi;colon"}) {
    auto r = sink.emit(bad, nullptr);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    EXPECT_FALSE(sink.emit_to("main", bad, nullptr));
  }
  // Three good names were sent, so a refused event, by emit or emit_to, leaves no record.
  EXPECT_EQ(sink.events().size(), 3u);
}

TEST(Events, DeliveredToWindowsAndListenersInOrder) {
  RecordingEventSink sink;
  std::vector<Json> heard;
  auto id = sink.listen("transcript-update", [&](const Json& p) { heard.push_back(p); });
  ASSERT_TRUE(sink.emit("transcript-update", Json{{"text", "one"}}));
  // An event aimed at one window still reaches a listener of that name, which is why "two" is
  // expected in `heard`.
  ASSERT_TRUE(sink.emit_to("recorder-widget", "transcript-update", Json{{"text", "two"}}));
  ASSERT_TRUE(sink.emit("recording-stopped", nullptr));
  // From here the two counts part: "three" no longer reaches the listener, so `heard` stays at
  // two, but the sink still records it as the third update.
  sink.unlisten(id);
  ASSERT_TRUE(sink.emit("transcript-update", Json{{"text", "three"}}));

  // Read without waiting or locking, so the listener has to have run by the time emit returns.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1]["text"], "two");
  auto updates = sink.events_named("transcript-update");
  ASSERT_EQ(updates.size(), 3u);
  // An empty window marks an event sent to all; emit_to stores the label of its target.
  EXPECT_FALSE(updates[0].window.has_value());
  EXPECT_EQ(updates[1].window, "recorder-widget");

  // The event may be recorded before or after wait_for begins, and both orders have to give one
  // event. The join keeps `sink` alive until the thread has finished with it.
  std::thread later([&] { (void)sink.emit("summary-progress", 1); });
  EXPECT_EQ(sink.wait_for("summary-progress", 1, std::chrono::seconds(20)).size(), 1u);
  later.join();
}

TEST(StateRegistry, KeepsTheFirstObjectOfEachType) {
  struct Slot {
    int value;
  };
  StateRegistry registry;
  // A type that was not registered gives a null pointer, not an error.
  EXPECT_EQ(registry.get<Slot>(), nullptr);
  // Creating commands may race to register the same type: exactly one object wins and
  // everyone sees it.
  std::atomic<int> winners{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 8; ++i) {
    racers.emplace_back([&, i] {
      // try_manage returns true only to the thread whose object was stored. Which of the values 0
      // to 7 wins is open, so the test counts winners and does not check the value.
      if (registry.try_manage(std::make_shared<Slot>(Slot{i}))) ++winners;
    });
  }
  for (auto& t : racers) t.join();
  EXPECT_EQ(winners.load(), 1);
  auto kept = registry.get<Slot>();
  ASSERT_NE(kept, nullptr);
  // A late attempt is refused and the stored object stays the same one, so pointers handed out
  // earlier keep matching what get returns.
  EXPECT_FALSE(registry.try_manage(std::make_shared<Slot>(Slot{100})));
  EXPECT_EQ(registry.get<Slot>(), kept);
  // The type is the key: an int finds its own place although a Slot is already held.
  EXPECT_TRUE(registry.try_manage(std::make_shared<int>(5)));
  EXPECT_EQ(*registry.get<int>(), 5);
}
