// The key-value store on real files in a temporary data folder.
#include "platform/store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

using velmora::core::Json;
using velmora::testing::read_file;
using velmora::testing::TempDir;
using velmora::testing::write_file;
namespace store = velmora::platform::store;
namespace fs = std::filesystem;

namespace {

// Runs the key-value store against real files, comparing what it holds in memory with the bytes on
// disk. Opening a file gives a shared pointer to one in-memory document; set and remove change
// that document, save writes it out, and reload replaces it with what the file holds. Each test
// works in a temporary folder of its own, so documents shared within the process do not reach from
// one test into another. Folder listings, sorted because directory iteration has no fixed order,
// show which files an operation created or left behind.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KeyValueStore, NamesAreOnePlainFileNameInTheDataFolder) {
  TempDir dir;
  struct Case {
    std::string name;
    bool accepted;
  };
  // The ending must be exactly ".json", so "preferences.JSON" fails on case alone, while leading
  // dots do no harm. The backslash is refused too, although Linux allows it in a file name. The
  // explicit length 9 keeps the bytes after the embedded NUL; without it the string would stop at
  // "nul" and be refused merely for its ending.
  const Case cases[] = {
      {"preferences.json", true},
      {"onboarding-status.json", true},
      {"..hidden.json", true},
      {".json", true},
      // Names of the program's own folders in the data folder, and other endings.
      {"templates", false},
      {"models", false},
      {"logs", false},
      {"..hidden", false},
      {"preferences.json.tmp", false},
      {"preferences.JSON", false},
      {"", false},
      {".", false},
      {"..", false},
      {"../escape.json", false},
      {"/etc/passwd", false},
      {"sub/file.json", false},
      {"..\\escape.json", false},
      {"trailing/", false},
      {std::string("nul\0.json", 9), false},
  };
  for (const auto& c : cases) {
    auto opened = store::open_store(dir.path(), c.name);
    EXPECT_EQ(opened.has_value(), c.accepted) << '"' << c.name << '"';
    // A name that was wrongly accepted has already failed the check above and has no error to
    // read.
    if (!c.accepted && !opened) {
      EXPECT_NE(opened.error().find("invalid store name"), std::string::npos) << opened.error();
    }
  }
  // Only the accepted names could ever become files, and none was written by opening.
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

TEST(KeyValueStore, EveryOpenOfAFileSharesOneDocument) {
  TempDir dir;
  auto first = store::open_store(dir.path(), "shared.json");
  ASSERT_TRUE(first) << first.error();
  // The same folder spelled with an extra "." and a trailing slash: two spellings of one path must
  // still reach one document.
  auto second = store::open_store(dir.path() / "." / "", "shared.json");
  ASSERT_TRUE(second) << second.error();
  // get() on the result's shared pointer gives the raw pointer, so this compares identity; two
  // equal copies would not pass.
  EXPECT_EQ(first->get(), second->get());

  (*first)->set("show_recording_notification", false);
  EXPECT_EQ((*second)->get("show_recording_notification"), Json(false));
  // remove answers whether the key was there: true here, then false through the other handle once
  // it is gone.
  EXPECT_TRUE((*second)->remove("show_recording_notification"));
  EXPECT_FALSE((*first)->has("show_recording_notification"));
  EXPECT_FALSE((*first)->remove("show_recording_notification"));
}

TEST(KeyValueStore, SetChangesMemoryOnlyUntilSave) {
  TempDir dir;
  write_file(dir / "existing.json", "{\"kept\": 1}");
  auto existing = store::open_store(dir.path(), "existing.json");
  ASSERT_TRUE(existing) << existing.error();
  EXPECT_EQ((*existing)->get("kept"), Json(1));
  (*existing)->set("added", "x");
  // A save would have indented the text over several lines, so comparing the exact bytes also
  // catches a write of unchanged content.
  EXPECT_EQ(read_file(dir / "existing.json"), "{\"kept\": 1}");

  auto fresh = store::open_store(dir.path(), "fresh.json");
  ASSERT_TRUE(fresh) << fresh.error();
  // A missing file opens as an empty document rather than failing.
  EXPECT_TRUE((*fresh)->keys().empty());
  (*fresh)->set("a", 1);
  EXPECT_FALSE(fs::exists(dir / "fresh.json"));
}

TEST(KeyValueStore, SaveWritesTwoSpaceIndentInKeyOrder) {
  TempDir dir;
  // The folder does not exist yet: opening accepts that, and the save below has to create it.
  auto opened = store::open_store(dir.path() / "not-yet-created", "order.json");
  ASSERT_TRUE(opened) << opened.error();
  auto& s = **opened;
  s.set("zeta", 1);
  s.set("alpha", Json::parse(R"({"y": [1, 2], "b": null})"));
  s.set("middle", "text");
  s.set("zeta", 2);  // an existing key keeps its place
  ASSERT_TRUE(s.save());
  EXPECT_EQ(read_file(dir / "not-yet-created" / "order.json"),
            "{\n"
            "  \"zeta\": 2,\n"
            "  \"alpha\": {\n"
            "    \"y\": [\n"
            "      1,\n"
            "      2\n"
            "    ],\n"
            "    \"b\": null\n"
            "  },\n"
            "  \"middle\": \"text\"\n"
            "}");
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"zeta", "alpha", "middle"}));
  EXPECT_EQ(folder_entries(dir / "not-yet-created"), std::vector<std::string>{"order.json"});
}

// Whatever a store writes it reads again at the next start: a value that would make the
// file nest deeper than the reader's limit is refused when it is set.
TEST(KeyValueStore, KeepsOnlyValuesItCanReadBack) {
  TempDir dir;
  auto opened = store::open_store(dir.path(), "deep.json");
  ASSERT_TRUE(opened) << opened.error();
  auto& s = **opened;
  // nested(1) is [] and nested(3) is [[[]]]: the loop wraps the innermost array levels - 1 times.
  auto nested = [](std::size_t levels) {
    Json value = Json::array();
    for (std::size_t i = 1; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
  };
  // The document is the first level, so a value may have one level less than the limit.
  ASSERT_TRUE(s.set("deepest", nested(velmora::core::kJsonMaxDepth - 1)));
  // With the limit of 128 that the message names, a value of 127 levels plus the document just
  // fits, and one of 128 would make 129.
  auto refused = s.set("too deep", nested(velmora::core::kJsonMaxDepth));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the value for \"too deep\" is nested too deeply (a store holds at most 128 levels)");
  EXPECT_FALSE(s.set("deepest", nested(1000)));
  EXPECT_EQ(s.keys(), std::vector<std::string>{"deepest"});
  EXPECT_EQ(s.get("deepest"), nested(velmora::core::kJsonMaxDepth - 1)) << "a refused value changes nothing";

  ASSERT_TRUE(s.save());
  // The file as the next start reads it (a store of another name over the same text).
  fs::copy_file(dir / "deep.json", dir / "next-start.json");
  // Opening deep.json again would hand back the document that s still holds in memory and prove
  // nothing about the file.
  auto reread = store::open_store(dir.path(), "next-start.json");
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ((*reread)->document(), s.document());
}

TEST(KeyValueStore, FailedSaveIsAnErrorAndTheValueStays) {
  TempDir dir;
  auto opened = store::open_store(dir.path(), "blocked.json");
  ASSERT_TRUE(opened) << opened.error();
  auto& s = **opened;
  s.set("status", "pending");
  // A directory where the file should go: the rename cannot replace it.
  fs::create_directories(dir / "blocked.json" / "inside");
  auto saved = s.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("blocked.json"), std::string::npos) << saved.error();
  EXPECT_EQ(s.get("status"), Json("pending"));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"blocked.json"});  // no temporary left

  fs::remove_all(dir / "blocked.json");
  // Nothing is set again before this second save, so what it writes is the value that outlived the
  // failed one.
  ASSERT_TRUE(s.save());
  EXPECT_EQ(Json::parse(read_file(dir / "blocked.json")), Json::parse(R"({"status": "pending"})"));
}

TEST(KeyValueStore, AFileThatIsNotAnObjectFailsToOpenAndIsNeverOverwritten) {
  TempDir dir;
  // Truncated text, trailing text, and valid JSON whose top level is not an object. The empty file
  // counts as broken, unlike a missing one, which opens as an empty store.
  const char* bad[] = {"{", "", "[1, 2]", "\"text\"", "{\"a\": 1} trailing", "null"};
  for (const char* content : bad) {
    write_file(dir / "broken.json", content);
    // Every round uses the same name, so a failed open must leave nothing behind that a later open
    // would be given.
    auto opened = store::open_store(dir.path(), "broken.json");
    EXPECT_FALSE(opened) << '"' << content << '"';
    if (!opened) {
      EXPECT_NE(opened.error().find("broken.json"), std::string::npos) << opened.error();
    }
    EXPECT_EQ(read_file(dir / "broken.json"), content);
  }
  // Once repaired, the next open reads it.
  write_file(dir / "broken.json", "{\"a\": 1, \"a\": 2}");
  auto repaired = store::open_store(dir.path(), "broken.json");
  ASSERT_TRUE(repaired) << repaired.error();
  // Of two members with the same key the last one wins.
  EXPECT_EQ((*repaired)->get("a"), Json(2));
}

// Store files that someone else put in place: a pipe (which would keep a reader waiting
// for a writer, and then for its end), a link to a file elsewhere, a folder, a file too
// large for a settings document. Each open fails at once and says why; the other stores
// keep answering.
TEST(KeyValueStore, WhatIsNotASmallRegularFileFailsToOpenAtOnce) {
  TempDir dir;
  write_file(dir / "elsewhere.json", "{\"secret\": 1}");
  write_file(dir / "fine.json", "{\"a\": 1}");
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  fs::create_symlink(dir / "elsewhere.json", dir / "link.json");
  fs::create_directories(dir / "folder.json");
  // Valid JSON, so that only its size can be the reason for refusal: the braces, key and quotes
  // add 9 bytes to a value that already fills the limit, 4194313 against 4194304.
  write_file(dir / "huge.json", "{\"a\": \"" + std::string(store::kMaxStoreFileBytes, 'x') + "\"}");
  struct Case {
    const char* name;
    const char* cause;
  };
  const Case cases[] = {
      {"pipe.json", "is not a regular file"},
      {"link.json", "is a link, which is not followed"},
      {"folder.json", "is not a regular file"},
      {"huge.json", "is larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On a thread of its own, so that an open that waits fails the test instead of
    // hanging it.
    struct Outcome {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<std::string> error;
      bool finished = false;
    };
    // Shared with the thread, which is detached and may outlive this round; for the same reason it
    // takes its own copies of the folder and the name.
    auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, folder = dir.path(), name = std::string(c.name)] {
      auto opened = store::open_store(folder, name);
      // Taken only after the open has returned. Were it held during the open, wait_for could not
      // get the mutex back at its deadline, and the test would hang after all.
      std::lock_guard lock(outcome->mutex);
      outcome->error = opened ? std::string() : opened.error();
      outcome->finished = true;
      outcome->done.notify_all();
    }).detach();
    std::unique_lock lock(outcome->mutex);
    // The predicate covers a thread that finished before the wait began, whose notification nobody
    // received.
    const bool answered =
        outcome->done.wait_for(lock, velmora::testing::scaled(std::chrono::seconds(10)), [&] { return outcome->finished; });
    if (!answered) {
      // The released thread needs this mutex to store its outcome.
      lock.unlock();
      // Lets a reader that waits on the pipe go on, so that its thread ends.
      int writer = ::open((dir / "pipe.json").c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open returns at once, and fails if nobody is reading the pipe. Closing
      // the writer gives a waiting reader its end of file.
      if (writer >= 0) ::close(writer);
      FAIL() << "the open did not answer";
    }
    // An open that succeeded stored an empty string, so it fails here as well.
    EXPECT_EQ(*outcome->error, "failed to read " + (dir / c.name).string() + " " + c.cause);
    auto other = store::open_store(dir.path(), "fine.json");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ((*other)->get("a"), Json(1));
  }
  EXPECT_EQ(read_file(dir / "elsewhere.json"), "{\"secret\": 1}");

  // Nor is a document saved that could not be read back.
  auto big = store::open_store(dir.path(), "big.json");
  ASSERT_TRUE(big) << big.error();
  // Setting does not check the size; the save does, once the indentation, key and quotes have
  // taken the text past the limit.
  ASSERT_TRUE((*big)->set("a", std::string(store::kMaxStoreFileBytes, 'x')));
  auto saved = (*big)->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "the store " + (dir / "big.json").string() + " would be larger than 4194304 bytes");
  EXPECT_FALSE(fs::exists(dir / "big.json"));
}

TEST(KeyValueStore, CallersOpeningOneNewStoreAtOnceShareIt) {
  TempDir dir;
  write_file(dir / "shared.json", "{\"a\": 1}");
  constexpr int kCallers = 8;
  std::vector<std::shared_ptr<store::Store>> opened(kCallers);
  std::atomic<int> ready{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // Holds every caller until all eight have started, so that their opens overlap as far as
      // possible.
      ready.fetch_add(1);
      while (ready.load() < kCallers) std::this_thread::yield();
      auto store = store::open_store(dir.path(), "shared.json");
      if (store) opened[i] = *store;
    });
  }
  for (auto& caller : callers) caller.join();
  // A failed open leaves its slot null. Without this check, eight failures would compare equal
  // below and pass.
  ASSERT_NE(opened[0], nullptr);
  for (int i = 1; i < kCallers; ++i) EXPECT_EQ(opened[i], opened[0]) << "caller " << i;
  opened[0]->set("a", 2);
  EXPECT_EQ(opened[kCallers - 1]->get("a"), Json(2));
}

TEST(KeyValueStore, ReloadDropsUnsavedChangesAndKeepsMemoryWhenTheFileBreaks) {
  TempDir dir;
  write_file(dir / "reload.json", "{\"a\": 1}");
  auto opened = store::open_store(dir.path(), "reload.json");
  ASSERT_TRUE(opened) << opened.error();
  auto& s = **opened;
  s.set("a", 5);
  ASSERT_TRUE(s.reload());
  EXPECT_EQ(s.get("a"), Json(1));

  s.set("b", true);
  write_file(dir / "reload.json", "not json");
  EXPECT_FALSE(s.reload());
  // The failed reload keeps the whole document, the unsaved "b" included.
  EXPECT_EQ(s.document(), Json::parse(R"({"a": 1, "b": true})"));

  fs::remove(dir / "reload.json");
  // A file that is gone is no error: reload then empties the document.
  ASSERT_TRUE(s.reload());
  EXPECT_TRUE(s.keys().empty());
}

TEST(KeyValueStore, SavesFromManyThreadsLeaveOneValidDocument) {
  TempDir dir;
  auto opened = store::open_store(dir.path(), "busy.json");
  ASSERT_TRUE(opened) << opened.error();
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::thread> threads;
  // One slot for each thread, so no lock is needed. A later successful save does not clear a
  // recorded failure.
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto mine = store::open_store(dir.path(), "busy.json");
      if (!mine) {
        failures[t] = mine.error();
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        (*mine)->set("thread-" + std::to_string(t), round);
        if (auto saved = (*mine)->save(); !saved) failures[t] = saved.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;

  auto parsed = velmora::core::parse_json(read_file(dir / "busy.json"));
  ASSERT_TRUE(parsed) << parsed.error().message;
  ASSERT_TRUE(parsed->is_object());
  EXPECT_EQ(parsed->size(), static_cast<std::size_t>(kThreads));
  // Each thread's last save follows its own last set, so every key must end at 24. A slower save
  // that put an older snapshot over a newer one would show here as a smaller number or, above, as
  // a missing key.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ((*parsed)["thread-" + std::to_string(t)], Json(kRounds - 1));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"busy.json"});
}

}  // namespace
