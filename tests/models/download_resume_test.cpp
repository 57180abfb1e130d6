// Resuming downloads: what the ".part" file holds after an interruption, and how the
// next call continues from it.
#include <gtest/gtest.h>

#include "download_fixture.h"

namespace velmora::models {
namespace {

using testing::DownloadFixture;
using testing::ModelHost;
using velmora::testing::read_file;
using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(DownloadModelFile, FreshDownloadCreatesFoldersReportsEveryChunkAndLeavesNoPart) {
  DownloadFixture f;
  ModelHost host(testing::chunked(f.bytes, 4096));
  auto result = f.run(host.url());
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(f.destination), f.bytes);
  EXPECT_FALSE(std::filesystem::exists(f.part));
  // Comparing the whole list also proves that a single request was enough.
  EXPECT_EQ(host.ranges(), std::vector<std::string>{""});
  auto calls = f.calls();
  // With at least two reports, front and back are separate calls, so the start and the end are
  // each checked on their own.
  ASSERT_GE(calls.size(), 2u);
  // The starting offset is reported before any data, so a display can show 0 of 20,000 at once.
  // Later counts may repeat but must not go back.
  EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, f.size()));
  EXPECT_EQ(calls.back(), std::make_pair(f.size(), f.size()));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
}

TEST(DownloadModelFile, WorksWithoutProgressCallback) {
  DownloadFixture f;
  ModelHost host(testing::honest(f.bytes));
  f.entry.url = host.url();
  // Called without the fixture's run, which passes a callback each time; here the callback and the
  // options are left to their defaults.
  auto result = download_model_file(f.destination, f.entry, f.cancelled);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(read_file(f.destination), f.bytes);
}

TEST(DownloadModelFile, CleanEarlyEndKeepsEveryByteAndTheNextCallResumesWithRange) {
  DownloadFixture f;
  // The body ends properly but one byte early, and no length was declared. Only the count at the
  // end, 19,999 of 20,000, can show that something is missing.
  ModelHost host(testing::chunked(f.bytes.substr(0, f.size() - 1), 4096));
  auto first = f.run(host.url());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(),
            fmt::format("Model integrity verification failed: download for 'model.gguf' was truncated at {} of {} bytes",
                        f.size() - 1, f.size()));
  // After a clean end the write buffer is flushed, so the part holds all that arrived and can be
  // continued.
  EXPECT_EQ(read_file(f.part), f.bytes.substr(0, f.size() - 1));
  EXPECT_FALSE(std::filesystem::exists(f.destination));

  host.set_behaviour(testing::honest(f.bytes));
  // Drops the first run's reports, so that front() below is the first call of the second run.
  f.progress.clear();
  auto second = f.run(host.url());
  ASSERT_TRUE(second) << second.error().chain();
  // Offsets count from zero, so with 19,999 bytes on disk the request bytes=19999- asks for just
  // the last one.
  EXPECT_EQ(host.ranges().back(), fmt::format("bytes={}-", f.size() - 1));
  EXPECT_EQ(f.calls().front(), std::make_pair(f.size() - 1, f.size()));
  EXPECT_EQ(read_file(f.destination), f.bytes);
  EXPECT_FALSE(std::filesystem::exists(f.part));
}

TEST(DownloadModelFile, BrokenStreamKeepsOnlyWhatLeftTheWriteBufferAndResumesFromThere) {
  // Over the 8 MiB write buffer, so part of what arrived before the break reached the file.
  DownloadFixture f(9 * 1024 * 1024 + 123);
  // The cut is at 8.5 MiB: beyond one full buffer, so something reaches the disk, and short of the
  // end, so the stream really breaks.
  const std::size_t cut = 8 * 1024 * 1024 + 512 * 1024;
  ModelHost host(testing::breaks_after(f.bytes, cut));
  auto first = f.run(host.url());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "Model download failed: The server response could not be read.");
  // The exact number depends on how the arriving chunks fill the buffer, so it is measured and
  // only bounded: more than nothing, less than the cut.
  auto kept = f.part_size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, cut);  // what was still buffered is gone
  // What was kept must be an exact prefix of the model. A gap or a stray byte would make the
  // resumed file fail its digest.
  EXPECT_EQ(read_file(f.part), f.bytes.substr(0, kept));

  host.set_behaviour(testing::honest(f.bytes));
  auto second = f.run(host.url());
  ASSERT_TRUE(second) << second.error().chain();
  EXPECT_EQ(host.ranges().back(), fmt::format("bytes={}-", kept));
  EXPECT_EQ(read_file(f.destination), f.bytes);
}

TEST(DownloadModelFile, ServerIgnoringRangeRewritesThePartFromZero) {
  DownloadFixture f;
  f.write_part(std::string(1000, 'x'));  // not even the right bytes: all of it is replaced
  // This host answers a range request with the whole file. Appending that to the 1,000 bytes would
  // give 21,000, so the part has to be emptied and the count has to start again at 0.
  ModelHost host(testing::ignores_range(f.bytes));
  auto result = f.run(host.url());
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(host.ranges(), std::vector<std::string>{"bytes=1000-"});
  EXPECT_EQ(f.calls().front(), std::make_pair(std::uint64_t{0}, f.size()));
  EXPECT_EQ(read_file(f.destination), f.bytes);
}

TEST(DownloadModelFile, ResumeAppendsTheRestAndReportsTheOffsetFirst) {
  DownloadFixture f;
  f.write_part(f.bytes.substr(0, 1000));
  ModelHost host(testing::honest(f.bytes));
  // The finished file is checked as a whole, so the digest has to cover the 1,000 bytes from the
  // earlier run as well as the 19,000 that arrive now.
  auto result = f.run(host.url());
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(host.ranges(), std::vector<std::string>{"bytes=1000-"});
  EXPECT_EQ(f.calls().front(), std::make_pair(std::uint64_t{1000}, f.size()));
  EXPECT_EQ(read_file(f.destination), f.bytes);
}

TEST(DownloadModelFile, A416RestartsOnceFromZeroAndASecond416Fails) {
  {
    DownloadFixture f;
    f.write_part(f.bytes.substr(0, 500));
    // A request with a range gets a 416 and one without gets the whole file, so the run can
    // succeed only by dropping its offset and asking again.
    ModelHost host([&f](const std::optional<std::string>& range, httplib::Response& res) {
      if (range) {
        res.status = 416;
        return;
      }
      testing::honest(f.bytes)(range, res);
    });
    auto result = f.run(host.url());
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(host.ranges(), (std::vector<std::string>{"bytes=500-", ""}));
    EXPECT_EQ(read_file(f.destination), f.bytes);
  }
  {
    DownloadFixture f;
    f.write_part(f.bytes.substr(0, 500));
    // This host answers 416 to every request. The list below has two entries and no more, which
    // shows that the restart happens once and cannot loop.
    ModelHost host(testing::fixed(416, ""));
    auto result = f.run(host.url());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Model download failed with HTTP 416 Range Not Satisfiable");
    EXPECT_EQ(host.ranges(), (std::vector<std::string>{"bytes=500-", ""}));
    // The old part is dropped before the restart, so it is gone even though the second request
    // failed too.
    EXPECT_FALSE(std::filesystem::exists(f.part));
  }
  {
    // Without a ".part" file there is nothing to restart from.
    DownloadFixture f;
    ModelHost host(testing::fixed(416, ""));
    auto result = f.run(host.url());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Model download failed with HTTP 416 Range Not Satisfiable");
    // Nothing was resumed, so the 416 is final after one request.
    EXPECT_EQ(host.ranges(), std::vector<std::string>{""});
  }
}

TEST(DownloadModelFile, CompletePartOrValidDestinationNeedsNoRequest) {
  // A request would end in a 500 and fail the run. Both blocks share the host, and its empty list
  // of ranges is checked at the end.
  ModelHost host(testing::fixed(500, "should not be asked"));
  {
    DownloadFixture f;
    velmora::testing::write_file(f.destination, f.bytes);
    // The valid destination settles the call before the part file matters, so these five bytes are
    // neither resumed nor deleted.
    f.write_part("stale");
    auto result = f.run(host.url());
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(f.calls(), (Calls{{f.size(), f.size()}}));
    EXPECT_EQ(read_file(f.part), "stale");  // left alone
  }
  {
    DownloadFixture f;
    f.write_part(f.bytes);
    auto result = f.run(host.url());
    ASSERT_TRUE(result) << result.error().chain();
    // A full-size part is verified and moved into place. It gives a single report, 20,000 of
    // 20,000, with no starting call at 0.
    EXPECT_EQ(f.calls(), (Calls{{f.size(), f.size()}}));
    EXPECT_EQ(read_file(f.destination), f.bytes);
    EXPECT_FALSE(std::filesystem::exists(f.part));
  }
  EXPECT_TRUE(host.ranges().empty());
}

// A cancel that comes while a complete file is checked (seconds for a large model) is
// seen once the check ends: nothing is published or reported, the file in place and the
// complete ".part" file stay as they were.
TEST(DownloadModelFile, CancelledWhileACompleteFileIsCheckedPublishesNothing) {
  ModelHost host(testing::fixed(500, "should not be asked"));
  {
    DownloadFixture f;
    velmora::testing::write_file(f.destination, f.bytes);
    // Setting the flag before the call keeps the test free of timing. A valid file in place does
    // not turn the cancel into a success, and the cancel does not remove the file.
    f.cancelled = true;
    auto result = f.run(host.url());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_cancelled()) << result.error().chain();
    EXPECT_EQ(read_file(f.destination), f.bytes);
    EXPECT_TRUE(f.calls().empty());
  }
  {
    DownloadFixture f;
    f.write_part(f.bytes);
    // The complete part must survive, so that a later call can publish it without downloading
    // again.
    f.cancelled = true;
    auto result = f.run(host.url());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is_cancelled()) << result.error().chain();
    EXPECT_FALSE(std::filesystem::exists(f.destination));
    EXPECT_EQ(read_file(f.part), f.bytes);
    EXPECT_TRUE(f.calls().empty());
  }
  EXPECT_TRUE(host.ranges().empty());
}

TEST(DownloadModelFile, CompletePartThatFailsVerificationIsDeletedWithoutRequest) {
  ModelHost host(testing::fixed(500, "should not be asked"));
  DownloadFixture f;
  std::string wrong = f.bytes;
  // The length stays 20,000, so the part counts as complete and goes straight to the digest check.
  // If it were kept after failing, each later call would fail the same way and never reach the
  // server.
  wrong[10] ^= 1;
  f.write_part(wrong);
  auto result = f.run(host.url());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Model integrity verification failed: SHA-256 mismatch for 'model.gguf'");
  EXPECT_FALSE(std::filesystem::exists(f.part));
  EXPECT_FALSE(std::filesystem::exists(f.destination));
  EXPECT_TRUE(host.ranges().empty());
}

TEST(DownloadModelFile, OverlongPartIsDeletedAndTheDownloadStartsWithoutRange) {
  DownloadFixture f;
  // At 20,001 bytes the part is longer than the model, so no range could complete it. Its first
  // 20,000 bytes are right, but it is thrown away whole and the download begins from nothing.
  f.write_part(f.bytes + "x");
  ModelHost host(testing::honest(f.bytes));
  auto result = f.run(host.url());
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(host.ranges(), std::vector<std::string>{""});
  EXPECT_EQ(read_file(f.destination), f.bytes);
}

TEST(DownloadModelFile, InvalidDestinationIsReplacedOrReportedWhenItCannotBeRemoved) {
  {
    DownloadFixture f;
    // The size matches the manifest, so only the content shows that the file is invalid.
    velmora::testing::write_file(f.destination, std::string(f.size(), 'z'));
    ModelHost host(testing::honest(f.bytes));
    auto result = f.run(host.url());
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ(read_file(f.destination), f.bytes);
    EXPECT_EQ(host.ranges(), std::vector<std::string>{""});
  }
  {
    // A folder standing at the destination: not a model file, and unlink cannot remove it.
    DownloadFixture f;
    // The inner folder keeps the destination from being empty, so a plain remove of an empty
    // folder would fail as well.
    std::filesystem::create_directories(f.destination / "inside");
    ModelHost host(testing::honest(f.bytes));
    auto result = f.run(host.url());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "failed to purge invalid model file " + f.destination.string());
    ASSERT_NE(result.error().cause, nullptr);
    // The purge comes before the request, so no model is downloaded that could not be put in
    // place.
    EXPECT_TRUE(host.ranges().empty());
  }
}

}  // namespace
}  // namespace velmora::models
