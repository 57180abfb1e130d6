/*
 * Checks how time stamps turn from text into UTC instants with nanosecond resolution and back, and
 * how SQLite values turn into typed fields and whole records. The timestamp tests are tables of
 * inputs and expected results that need no database. The decoding tests run SELECT statements
 * whose literals and casts produce each storage class on purpose, then pass the row to the field
 * decoders or to a record's from_row. Together they fix which values are converted, which fall
 * back to a default and which are refused.
 */
#include <gtest/gtest.h>

#include "database/models.h"
#include "database/row_decode.h"
#include "database/timestamp.h"
#include "db_test_support.h"

namespace velmora::database {
namespace {

using namespace std::chrono;
using testing::exec_or_fail;
using testing::open_test_database;

// Builds an expected instant from UTC calendar parts without using the parser under test. The sum
// is held in nanoseconds, so at(2025, 3, 7, 9, 15, 2, 500) is 500 ns after 09:15:02.
DateTimeUtc at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return sys_days(year{y} / month{mo} / day{d}) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

TEST(TimestampTest, AcceptedTextFormsReadAsTheRightInstant) {
  struct Case {
    const char* text;
    std::optional<DateTimeUtc> expected;
  };
  // Forms without seconds read as second 0, hence the "base - seconds(2)" entries. An offset is
  // subtracted to reach UTC: 11:15:02+02:00 and 04:45:02-04:30 both give 09:15:02.
  const auto base = at(2025, 3, 7, 9, 15, 2);
  const Case cases[] = {
      {"2025-03-07T09:15:02Z", base},
      {"2025-03-07T09:15:02+00:00", base},
      {"2025-03-07T11:15:02+02:00", base},                    // offset applied
      {"2025-03-07T04:45:02-04:30", base},
      {"2025-03-07T09:15:02.123456789+00:00", base + nanoseconds(123456789)},
      {"2025-03-07T09:15:02.5Z", base + milliseconds(500)},
      {"2025-03-07T09:15:02.1234567891Z", base + nanoseconds(123456789)},  // digits past 9 dropped
      {"2025-03-07 09:15:02", base},                          // plain form
      {"2025-03-07 09:15:02.123", base + milliseconds(123)},
      {"2025-03-07 09:15", base - seconds(2)},                // %F %R
      {"2025-03-07 09:15Z", base - seconds(2)},
      {"2025-03-07 11:15+02:00", base - seconds(2)},
      {"2025-03-07 09:15:02.25Z", base + milliseconds(250)},
      {"2025-03-07 11:15:02+02:00", base},
      {"2025-03-07T09:15", base - seconds(2)},
      {"2025-03-07T09:15Z", base - seconds(2)},
      {"2025-03-07T10:15+01:00", base - seconds(2)},
      {"2025-03-07T09:15:02", base},                          // no offset: UTC
      {"2025-03-07T09:15:02.75", base + milliseconds(750)},
      {"07.03.2025 09:15:02", std::nullopt},                  // day.month.year
      {"2025-02-30 10:00:00", std::nullopt},
      {"2025-03-07", std::nullopt},
      {"2025-03-07 25:00:00", std::nullopt},
      {"", std::nullopt},
      {"2025-03-07T09:15:02+0200x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto t = parse_timestamp_text(c.text);
    // An empty expected value means that the text must be refused, so one comparison covers both
    // outcomes.
    EXPECT_EQ(t, c.expected) << c.text;
  }
}

TEST(TimestampTest, WrittenFormsUseThreeSixOrNineDigitsAndReadBack) {
  struct Case {
    long long nanos;
    const char* offset_form;
    const char* plain_form;
  };
  // The shortest of 0, 3, 6 or 9 digits that loses nothing is chosen. 120,000,000 ns fits in three
  // digits and is written as .120, while 123,456,700 ns needs all nine because six would drop the
  // 700.
  const Case cases[] = {
      {0, "2025-03-07T09:15:02+00:00", "2025-03-07 09:15:02"},
      {120'000'000, "2025-03-07T09:15:02.120+00:00", "2025-03-07 09:15:02.120"},
      {123'456'000, "2025-03-07T09:15:02.123456+00:00", "2025-03-07 09:15:02.123456"},
      {123'456'700, "2025-03-07T09:15:02.123456700+00:00", "2025-03-07 09:15:02.123456700"},
  };
  for (const auto& c : cases) {
    auto t = at(2025, 3, 7, 9, 15, 2, c.nanos);
    EXPECT_EQ(format_offset_form(t), c.offset_form);
    EXPECT_EQ(format_plain_form(t), c.plain_form);
    // Reading either form back must give exactly the same instant, down to the nanosecond.
    EXPECT_EQ(parse_timestamp_text(format_offset_form(t)), t);
    EXPECT_EQ(parse_timestamp_text(format_plain_form(t)), t);
  }
  // The time point is built straight from nanoseconds, which needs a system clock that counts in
  // nanoseconds.
  core::FakeClock clock(system_clock::time_point(nanoseconds(1'700'000'000'123'456'789LL)));
  EXPECT_EQ(now_utc(clock).time_since_epoch().count(), 1'700'000'000'123'456'789LL);  // the clock's nanoseconds
}

// Decoding of stored values of every storage class into each field kind.
class RowDecodeTest : public ::testing::Test {
 protected:
  velmora::testing::TempDir dir;
  SqlitePool pool = open_test_database(dir.path());

  // The query must succeed and yield a row, because the result is dereferenced twice: once for the
  // expected and once for the optional inside it.
  Row row_of(const std::string& select) {
    auto r = pool.fetch_optional(select);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return std::move(**r);
  }
};

TEST_F(RowDecodeTest, FieldKindsFollowTheDecodingTable) {
  // Each alias supplies one kind of value. The bytes C3 28 are invalid UTF-8, since C3 must be
  // followed by a byte from 80 to BF, and the cast stores them as text without checking.
  auto row = row_of(
      "SELECT 'abc' AS t, NULL AS n, 5 AS i, 2.5 AS r, x'C328' AS bad_utf8_blob, CAST(x'C328' AS TEXT) AS bad_utf8, "
      "0 AS zero, 2440587.5 AS julian, '2025-03-07 09:15:02' AS plain, x'00' AS blob, "
      "9214646399 AS last_second, 100000000000 AS far_future, -9223372036854775808 AS far_past");
  EXPECT_EQ(decode_text(row, "t").value(), "abc");
  // NULL in a plain field reads as the empty value of its type ("", 0 or 0.0), while the optional
  // decoders keep it apart as an empty optional.
  EXPECT_EQ(decode_text(row, "n").value(), "");
  EXPECT_EQ(decode_optional_text(row, "n").value(), std::nullopt);
  EXPECT_EQ(decode_i64(row, "i").value(), 5);
  EXPECT_EQ(decode_i64(row, "n").value(), 0);
  EXPECT_EQ(decode_f64(row, "r").value(), 2.5);
  EXPECT_EQ(decode_f64(row, "n").value(), 0.0);
  EXPECT_EQ(decode_optional_f64(row, "n").value(), std::nullopt);
  // An integer counts Unix seconds, so 0 is the start of 1970. A real is a Julian day number, and
  // 2440587.5 is that same midnight.
  EXPECT_EQ(decode_timestamp(row, "zero").value(), DateTimeUtc{});
  EXPECT_EQ(decode_timestamp(row, "julian").value(), DateTimeUtc{});
  EXPECT_EQ(decode_timestamp(row, "plain").value(), at(2025, 3, 7, 9, 15, 2));
  EXPECT_EQ(decode_optional_timestamp(row, "n").value(), std::nullopt);
  // This is the last second of 2261. Signed 64-bit nanoseconds since 1970 run out during 2262, so
  // it still fits.
  EXPECT_EQ(decode_timestamp(row, "last_second").value(), at(2261, 12, 31, 23, 59, 59));

  struct Failure {
    const char* what;
    std::expected<void, DatabaseError> result;
  };
  // The decoders return different value types; dropping the value and keeping only the error lets
  // one table hold them all.
  auto drop = [](auto r) -> std::expected<void, DatabaseError> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // Numbers are not converted between kinds: 5 is refused as a float and 2.5 as an integer. A
  // plain time stamp has no default, so NULL fails there too. The far future value is
  // 100,000,000,000 seconds, or 10^20 ns, well beyond the roughly 9.2 * 10^18 that 64 bits can
  // hold.
  const Failure failures[] = {
      {"integer in a text field", drop(decode_text(row, "i"))},
      {"blob in a text field", drop(decode_optional_text(row, "blob"))},
      {"invalid UTF-8 text", drop(decode_text(row, "bad_utf8"))},
      {"real in an integer field", drop(decode_i64(row, "r"))},
      {"text in an integer field", drop(decode_i64(row, "t"))},
      {"integer in a float field", drop(decode_f64(row, "i"))},
      {"integer in an optional float field", drop(decode_optional_f64(row, "i"))},
      {"NULL time stamp", drop(decode_timestamp(row, "n"))},
      {"blob time stamp", drop(decode_timestamp(row, "blob"))},
      {"unreadable time stamp", drop(decode_timestamp(row, "t"))},
      // Seconds past what the instant can hold are refused, never wrapped around.
      {"Unix seconds after 2261", drop(decode_timestamp(row, "far_future"))},
      {"Unix seconds before 1678", drop(decode_optional_timestamp(row, "far_past"))},
      {"missing column", drop(decode_text(row, "absent"))},
  };
  for (const auto& f : failures) {
    ASSERT_FALSE(f.result.has_value()) << f.what;
    EXPECT_EQ(f.result.error().kind(), DatabaseError::Kind::Decode) << f.what;
  }
  // The message names the column in backquotes, so a bad value can be traced to its field.
  EXPECT_NE(decode_i64(row, "r").error().text().find("`r`"), std::string::npos);
}

TEST_F(RowDecodeTest, RecordsReadLegacyAndOddRows) {
  exec_or_fail(pool, R"sql(
    INSERT INTO meetings (id, title, created_at, updated_at) VALUES ('m', 'T', '2025-03-07 09:15:02', '2025-03-07T11:15:02+02:00');
    INSERT INTO transcripts (id, meeting_id, transcript, timestamp, speaker) VALUES ('a', 'm', 'w', '00:01', 'system');
    INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time) VALUES ('b', 'm', 'w', '00:02', 3);
    INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, chunk_count, processing_time)
      VALUES ('m', 'completed', 'x', 'x', NULL, NULL);
    INSERT INTO settings (id, provider, model, whisperModel) VALUES ('2', 'ollama', 'x', 'y');
  )sql");
  auto meeting = MeetingModel::from_row(row_of("SELECT * FROM meetings"));
  ASSERT_TRUE(meeting.has_value());
  EXPECT_EQ(format_offset_form(meeting->created_at), "2025-03-07T09:15:02+00:00");
  // 11:15:02+02:00 and the plain 09:15:02 are the same instant, so two text forms in one row
  // compare equal once decoded.
  EXPECT_EQ(meeting->updated_at, meeting->created_at);
  EXPECT_EQ(meeting->folder_path, std::nullopt);

  auto with_speaker = Transcript::from_row(row_of("SELECT * FROM transcripts WHERE id = 'a'"));
  ASSERT_TRUE(with_speaker.has_value());
  EXPECT_EQ(with_speaker->audio_start_time, std::nullopt);
  // An INTEGER in a REAL column (the value 3 keeps REAL affinity, so force it).
  exec_or_fail(pool, "UPDATE transcripts SET audio_start_time = CAST(3 AS INTEGER) WHERE id = 'b'");
  // The column's REAL affinity turns the updated value back into 3.0, so only the cast in this
  // query hands the decoder an integer. One field of the wrong kind fails the whole record.
  auto integer_time = Transcript::from_row(row_of("SELECT id, meeting_id, transcript, timestamp, summary, action_items, "
                                                  "key_points, CAST(audio_start_time AS INTEGER) AS audio_start_time, "
                                                  "audio_end_time, duration FROM transcripts WHERE id = 'b'"));
  ASSERT_FALSE(integer_time.has_value());
  EXPECT_EQ(integer_time.error().kind(), DatabaseError::Kind::Decode);

  // TEXT affinity turns numbers into text on insert; numbers reach a reader only
  // through files written elsewhere, so produce them in the query.
  auto process = SummaryProcess::from_row(row_of(
      "SELECT meeting_id, status, 0 AS created_at, 2440587.5 AS updated_at, error, result, start_time, end_time, "
      "chunk_count, processing_time, metadata, result_backup, result_backup_timestamp FROM summary_processes"));
  ASSERT_TRUE(process.has_value()) << process.error().text();
  // The stored count and duration are NULL and read as zero. The stored 'x' time stamps never
  // reach the decoder, because the query puts 0 and 2440587.5 in their place, both meaning the
  // start of 1970.
  EXPECT_EQ(process->chunk_count, 0);
  EXPECT_EQ(process->processing_time, 0.0);
  EXPECT_EQ(process->created_at, DateTimeUtc{});
  EXPECT_EQ(process->updated_at, DateTimeUtc{});

  // NOT NULL refuses a NULL whisperModel now; legacy files may hold one.
  auto setting = Setting::from_row(row_of("SELECT id, provider, model, NULL AS whisperModel, groqApiKey, openaiApiKey, "
                                          "anthropicApiKey, ollamaApiKey, openRouterApiKey, ollamaEndpoint, "
                                          "customOpenAIConfig FROM settings"));
  ASSERT_TRUE(setting.has_value());
  // A NULL in this plain text field reads as an empty string and does not make the whole settings
  // row unreadable.
  EXPECT_EQ(setting->whisperModel, "");
}

}  // namespace
}  // namespace velmora::database
