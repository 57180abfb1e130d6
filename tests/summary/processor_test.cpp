/*
 * Checks the path from a transcript to a finished report through generate_meeting_summary. A short
 * transcript goes out in one final request; a long one on a local provider is split into chunks,
 * each chunk is summarised, the summaries are combined, and the result feeds the final request.
 * Most tests use the ProcessorTest fixture, whose scripted engine records the prompts in calls_
 * and answers from script_, while progress_ collects the reported steps. The remaining tests send
 * real HTTP requests to a local FakeProvider.
 */
#include "summary/processor.h"

#include "audio/log_capture.h"
#include "core/log.h"
#include "fake_provider.h"
#include "network/secure_http.h"
#include "summary/chunk_prompts.h"
#include "summary/chunking.h"
#include "summary/final_report.h"
#include "summary_errors.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velmora::summary {
namespace {

using network::HostedProvider;
using testing::FakeProvider;
using testing::ScopedHostedBase;
using testing::cancellation;
using testing::failure;
using testing::time_out;
using Reply = std::expected<std::string, SummaryError>;

constexpr const char* kCancelled = "Summary generation was cancelled";

// Two sections of different formats are enough to build the instructions and the skeleton that
// final_system expects.
Template standard_template() {
  return {"Standard", "Notes",
          {{"Summary", "Summarise", "paragraph", {}, std::nullopt, std::nullopt},
           {"Action Items", "List tasks", "table", {"Owner", "Task"}, std::nullopt, std::nullopt}},
          std::nullopt};
}

// Stands in for the template loader and knows a single id. Its error text is checked later as the
// tail of the processor's own message.
std::expected<Template, std::string> lookup(const std::string& id) {
  if (id == "standard_meeting") return standard_template();
  return std::unexpected(fmt::format("Template '{}' not found. Available templates: standard_meeting", id));
}

// `characters` ASCII characters of words and sentences.
std::string transcript(std::size_t characters) {
  // Nine pieces make 46 characters: eight times "word " and one "done. ". The loop overshoots and
  // resize cuts the last piece, so the length is exact, which the threshold tests depend on.
  std::string text;
  for (std::size_t i = 0; text.size() < characters; ++i) text += (i % 9 == 8) ? "done. " : "word ";
  text.resize(characters);
  return text;
}

struct Call {
  std::string system;
  std::string user;
};

// One call of the progress callback. The defaulted comparison lets a test match the whole sequence
// of steps at once.
struct Progress {
  std::string step;
  std::uint64_t index, total;
  bool operator==(const Progress&) const = default;
};

// Runs the processor on BuiltInAI with a scripted engine: answer i goes to call i
// (after the script ends every call answers "reply N").
class ProcessorTest : public ::testing::Test {
 protected:
  ProcessorTest() {
    // The call is recorded before on_call_ runs, so the hook gets the index of the current call
    // and calls_ already holds its prompts. The answer is chosen by that index, which means that
    // clearing calls_ also starts the script again from its first answer.
    services_.generate_builtin = [this](const std::filesystem::path&, const std::string&, const std::string& system,
                                        const std::string& user, std::stop_token) -> Reply {
      calls_.push_back({system, user});
      const std::size_t i = calls_.size() - 1;
      if (on_call_) on_call_(i);
      return i < script_.size() ? script_[i] : Reply(fmt::format("reply {}", i + 1));
    };
  }

  // The default provider is the built-in engine, which is the one the scripted function replaces.
  // The app data folder points into the fixture's temporary folder, so a run does not touch real
  // data.
  MeetingSummaryInput input(std::size_t characters, std::uint64_t threshold, LLMProvider provider = LLMProvider::BuiltInAI) {
    auto client = network::HttpClient::build({});
    EXPECT_TRUE(client.has_value());
    MeetingSummaryInput in{.connection = {.client = *client, .provider = provider, .model_name = "gemma3:1b"},
                           .text = transcript(characters),
                           .template_id = "standard_meeting",
                           .token_threshold = threshold};
    in.connection.app_data_dir = dir_.path();
    return in;
  }

  std::expected<MeetingSummary, SummaryError> run(const MeetingSummaryInput& in, std::stop_token token = {},
                                                 const TemplateLookup& templates = lookup) {
    return generate_meeting_summary(
        in, templates,
        [this](std::string_view step, std::uint64_t index, std::uint64_t total) {
          // The step arrives as a view, so it is copied into a string before the callback returns.
          // Steps pile up over several runs in one test unless progress_ is cleared.
          progress_.push_back({std::string(step), index, total});
        },
        token, services_);
  }

  // Builds the expected prompt with the same helpers from the summary library. Tests that use it
  // check which prompt is sent and with which template, not the wording of the prompt itself.
  std::string final_system(const std::optional<std::string>& custom = std::nullopt) const {
    const Template t = standard_template();
    return build_final_system_prompt(custom, build_section_instructions(t), build_markdown_skeleton(t));
  }

  velmora::testing::TempDir dir_;
  LlmServices services_;
  std::vector<Reply> script_;
  std::function<void(std::size_t)> on_call_;
  std::vector<Call> calls_;
  std::vector<Progress> progress_;
};

// Threshold 1000: chunk size 700 tokens, windows of 2000 characters every 1714.
constexpr std::uint64_t kThreshold = 1000;
// Windows start at 0, 1714 and 3428. The second ends at 3714, short of 5000, and the third reaches
// past the end, which gives three chunks.
constexpr std::size_t kThreeChunks = 5000;
// The second window runs from 1714 to 3714 and so covers the end at 3000, which gives two chunks.
constexpr std::size_t kTwoChunks = 3000;

// The transcript keeps its outer spaces and line break, while the attendees are trimmed. The
// markdown fence around the answer is removed before it is returned.
TEST_F(ProcessorTest, SinglePassSendsTheTranscriptUnchanged) {
  script_ = {Reply("```markdown\n# Weekly sync\nNotes\n```")};
  auto in = input(100, kThreshold);
  in.text = "  [00:01] Ann: hello  \n";
  in.attendees = " Ann, Bob ";
  in.extra_context = "Quarterly planning";
  auto result = run(in);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->markdown, "# Weekly sync\nNotes");
  EXPECT_EQ(result->chunk_count, 1u);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].system, final_system());
  // The transcript ends with its own line break and the prompt adds another, hence the empty line
  // before the closing tag.
  EXPECT_EQ(calls_[0].user,
            "<attendees>\nAnn, Bob\n</attendees>\n\n<additional_context>\nQuarterly planning\n</additional_context>\n\n"
            "<transcript_chunks>\n  [00:01] Ann: hello  \n\n</transcript_chunks>\n");
  EXPECT_EQ(progress_, (std::vector<Progress>{{"final", 1, 1}}));
}

// The comparison includes the threshold itself: an estimate of 7891 against 7892 stays a single
// request, and 7892 against 7892 is split.
TEST_F(ProcessorTest, ChunksOnlyLocalProvidersFromTheThresholdOn) {
  // 22545 characters estimate 7891 tokens, 22546 estimate 7892.
  struct Case {
    std::size_t characters;
    std::size_t calls;
  };
  // The longer text exceeds one chunk of 7892 - 300 = 7592 tokens, so it takes two chunk requests,
  // one to combine and one for the report. The script is empty, so the engine answers "reply N".
  for (const Case& c : {Case{22545, 1}, Case{22546, 2 + 1 + 1}}) {
    calls_.clear();
    auto result = run(input(c.characters, 7892));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(calls_.size(), c.calls) << c.characters;
    // The first system prompt tells the two paths apart: the final prompt for a single pass, the
    // chunk prompt when the text was split.
    EXPECT_EQ(calls_.front().system, c.calls == 1 ? final_system() : std::string(CHUNK_SYSTEM_PROMPT));
  }
}

// The text is far above the threshold of 10 tokens, so a provider that was subject to chunking
// would send many requests. Exactly one per provider is expected.
TEST_F(ProcessorTest, OtherProvidersNeverChunk) {
  FakeProvider fake;
  ScopedHostedBase a(HostedProvider::OpenAI, fake.base_url());
  ScopedHostedBase b(HostedProvider::Claude, fake.base_url());
  ScopedHostedBase c(HostedProvider::Groq, fake.base_url());
  ScopedHostedBase d(HostedProvider::OpenRouter, fake.base_url());
  // The body carries both answer shapes, "choices" for the OpenAI style and "content" for Claude,
  // so one scripted answer serves all five providers.
  fake.script({{200, R"({"choices":[{"message":{"content":"# Notes"}}],"content":[{"text":"# Notes"}]})"}});
  network::SecureHttpState http;
  // services_ keeps a plain pointer to this local object, so http has to live until the last run
  // of the test.
  services_.http = &http;
  for (LLMProvider provider : {LLMProvider::OpenAI, LLMProvider::Claude, LLMProvider::Groq, LLMProvider::OpenRouter,
                               LLMProvider::CustomOpenAI}) {
    progress_.clear();
    const std::size_t before = fake.request_count();
    auto in = input(200'000, 10, provider);
    // The custom provider has no hosted base address to replace; it is directed to the fake server
    // through its endpoint setting.
    in.connection.custom_endpoint = fake.base_url();
    auto result = run(in);
    ASSERT_TRUE(result.has_value()) << llm_provider_id(provider) << ": " << result.error().message;
    EXPECT_EQ(result->markdown, "# Notes");
    EXPECT_EQ(result->chunk_count, 1u);
    EXPECT_EQ(fake.request_count(), before + 1) << llm_provider_id(provider);
    EXPECT_EQ(progress_, (std::vector<Progress>{{"final", 1, 1}})) << llm_provider_id(provider);
  }
}

// The five answers map to three chunks, the combine step and the report. A failed chunk costs its
// own part of the content but not the run, and chunk_count reports the two that succeeded.
TEST_F(ProcessorTest, AFailedChunkIsSkippedAndTheRestCombined) {
  velmora::testing::LogCapture log;
  script_ = {Reply("S1 [00:10]"), failure("LLM API request failed with HTTP 500 Internal Server Error"),
             Reply(" S3 "), Reply("COMBINED"), Reply("<think>draft</think>\n# Title\nBody")};
  auto result = run(input(kThreeChunks, kThreshold));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->markdown, "# Title\nBody");
  EXPECT_EQ(result->chunk_count, 2u);
  ASSERT_EQ(calls_.size(), 5u);
  for (int i : {0, 1, 2}) EXPECT_EQ(calls_[i].system, CHUNK_SYSTEM_PROMPT);
  EXPECT_EQ(calls_[3].system, COMBINE_SYSTEM_PROMPT);
  // Chunk summaries enter the combine prompt untouched.
  EXPECT_EQ(calls_[3].user, replace_all(COMBINE_USER_TEMPLATE, "{}", "S1 [00:10]\n---\n S3 "));
  EXPECT_EQ(calls_[4].system, final_system());
  EXPECT_EQ(calls_[4].user, "<transcript_chunks>\nCOMBINED\n</transcript_chunks>\n");
  // The total stays at the three chunks that were planned, even though one failed. "final" is
  // reported twice here, against once when there is nothing to combine.
  EXPECT_EQ(progress_, (std::vector<Progress>{{"chunk", 1, 3}, {"chunk", 2, 3}, {"chunk", 3, 3}, {"final", 3, 3},
                                              {"final", 3, 3}}));
  log::flush();
  EXPECT_EQ(log.count("ERROR", "app_lib::summary::processor",
                      "Failed processing chunk 2/3: LLM API request failed with HTTP 500"),
            1u);
  EXPECT_EQ(log.count("INFO", "app_lib::summary::processor", "Successfully processed 2 out of 3 chunks"), 1u);
}

// Combining a single summary would spend a request without adding content, so the survivor goes
// straight into the final prompt. Two chunk requests and one final request make three calls.
TEST_F(ProcessorTest, OneSurvivingChunkIsTheContentWithoutCombining) {
  script_ = {Reply("only one"), failure("Failed to send request to the LLM provider"), Reply("# Final")};
  auto result = run(input(kTwoChunks, kThreshold));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->chunk_count, 1u);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[2].user, "<transcript_chunks>\nonly one\n</transcript_chunks>\n");
  EXPECT_EQ(progress_, (std::vector<Progress>{{"chunk", 1, 2}, {"chunk", 2, 2}, {"final", 2, 2}}));
}

// A time-out or a cancellation in one chunk stops the run at once, unlike an ordinary failure. The
// time-out gains the chunk's position as a prefix, and the cancellation text passes through
// unchanged.
TEST_F(ProcessorTest, ChunkErrorsThatEndTheRun) {
  struct Case {
    Reply second_chunk;
    SummaryError error;
  };
  const Case cases[] = {
      {time_out("LLM request timed out after 300 seconds"),
       SummaryError::timed_out("chunk 2 of 3: LLM request timed out after 300 seconds")},
      {time_out("Summary generation timed out after 15 minutes. Try a shorter transcript or the smaller model."),
       SummaryError::timed_out("chunk 2 of 3: Summary generation timed out after 15 minutes. Try a shorter "
                               "transcript or the smaller model.")},
      {cancellation("Summary generation was cancelled"), SummaryError::cancelled("Summary generation was cancelled")},
      {cancellation("Generation cancelled by user"), SummaryError::cancelled("Generation cancelled by user")},
      // The kind decides, whatever the words.
      {cancellation("Stopped"), SummaryError::cancelled("Stopped")},
      {time_out("No answer in time"), SummaryError::timed_out("chunk 2 of 3: No answer in time")},
  };
  for (const auto& c : cases) {
    calls_.clear();
    // The script ends after chunk 2. If the run went on, the engine would answer chunk 3 with
    // "reply 3", and the count of calls would show it.
    script_ = {Reply("S1"), c.second_chunk};
    auto result = run(input(kThreeChunks, kThreshold));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(calls_.size(), 2u) << c.error.message;  // no later chunk is requested
  }
}

// A failed chunk whose text merely mentions a cancel or a time-out is dropped like any
// other failed chunk: the run goes on.
TEST_F(ProcessorTest, WordsInAFailedChunksTextDoNotEndTheRun) {
  script_ = {Reply("S1"), failure("Generation failed: request cancelled by the model server"),
             failure("LLM API request failed with HTTP 504 Gateway timed out")};
  auto result = run(input(kThreeChunks, kThreshold));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Chunks 2 and 3 failed, so S1 alone is the content and no combine request is made.
  EXPECT_EQ(result->chunk_count, 1u);
  EXPECT_EQ(calls_.size(), 4u);  // three chunks and the final request
}

TEST_F(ProcessorTest, NoChunkSummaryAtAll) {
  // This local string hides the helper function of the same name, which is why the helper is
  // written as testing::failure below.
  const std::string failure = "Multi-level summarization failed: No chunks were processed successfully.";
  script_.assign(3, testing::failure("LLM API request failed with HTTP 503 Service Unavailable"));
  // The causes of the single chunks do not appear in the result; the run reports one general
  // failure and sends neither a combine nor a final request.
  EXPECT_EQ(run(input(kThreeChunks, kThreshold)), testing::failure(failure));
  EXPECT_EQ(calls_.size(), 3u);
}

// The chunk size is the threshold minus 300, and the threshold is itself 300 below the model's
// context. A context of 600 therefore leaves 600 - 300 - 300 = 0 tokens for a chunk, and 601
// leaves one.
TEST_F(ProcessorTest, AThresholdWithoutRoomForAChunkFailsAtOnceNamingTheContext) {
  // A threshold of 300 leaves a chunk size of 0; below 300 the size saturates at 0.
  const auto too_small = [](std::uint64_t context) {
    return fmt::format("The context size of model gemma3:1b ({} tokens) is too small to summarize this transcript in "
                       "parts; a model with a context size above 600 tokens is needed",
                       context);
  };
  // 2000 characters estimate 700 tokens, above each of these thresholds, so the run does take the
  // chunk path. 299 and 1 would wrap around to huge sizes if the unsigned subtraction did not stop
  // at 0.
  for (std::uint64_t threshold : {300u, 299u, 1u}) {
    // Without a context size in the input, the message adds the 300 back: a threshold of 299 is
    // reported as 599 tokens.
    EXPECT_EQ(run(input(2000, threshold)), failure(too_small(threshold + 300))) << threshold;
  }
  auto in = input(2000, 0);
  in.context_size = 200;  // the model's own figure wins
  EXPECT_EQ(run(in), failure(too_small(200)));
  // The size is checked before the first request, so the user is not shown progress for a run that
  // cannot succeed.
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(progress_.empty());
  // A little room is enough: chunks of 10 tokens (29 characters), at most 2N/L + 1 of them.
  auto result = run(input(900, 310));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_GE(result->chunk_count, 900u / 29);
  EXPECT_LE(result->chunk_count, 2u * 900 / 29 + 1);
}

TEST_F(ProcessorTest, ChunkPromptsCarryTheContextPrefix) {
  auto in = input(kTwoChunks, kThreshold);
  // Attendees made of spaces count as absent, so the prefix is empty and no attendees block
  // appears.
  in.attendees = "   ";
  (void)run(in);
  ASSERT_GE(calls_.size(), 2u);
  // Splits the same text with the size the processor uses, 1000 - 300 = 700 tokens, to learn what
  // the first request has to contain.
  const std::string first_chunk = split_into_chunks(in.text, kThreshold - kChunkReserveTokens).front();
  EXPECT_EQ(calls_[0].user, replace_all(replace_all(CHUNK_USER_TEMPLATE, "{PREFIX}", ""), "{CHUNK}", first_chunk));
  EXPECT_NE(calls_[0].user.find("\n\n<transcript_chunk>\n"), std::string::npos);

  // The chunk placeholder is filled after the prefix, so attendees may carry it.
  calls_.clear();
  // The placeholder inside the attendees is replaced together with the template's own, so the
  // chunk text appears twice in the expected prompt. Filling the two placeholders in the other
  // order would leave the attendees' one as it is.
  in.attendees = "Ann {CHUNK}";
  in.extra_context = " Budget ";
  (void)run(in);
  const std::string prefix = "<attendees>\nAnn " + first_chunk + "\n</attendees>\n\n<additional_context>\nBudget\n</additional_context>\n\n";
  EXPECT_NE(calls_[0].user.find(prefix + "<transcript_chunk>\n" + first_chunk + "\n</transcript_chunk>"),
            std::string::npos);
}

// The prefix changes the text only: a cancelled or timed-out request keeps its kind.
TEST_F(ProcessorTest, CombineAndFinalErrorsArePrefixed) {
  // With two chunks the third answer belongs to the combine request, so its error names the
  // combining step.
  script_ = {Reply("S1"), Reply("S2"), failure("LLM API request failed with HTTP 502 Bad Gateway")};
  EXPECT_EQ(run(input(kTwoChunks, kThreshold)),
            failure("final report (combining parts): LLM API request failed with HTTP 502 Bad Gateway"));
  calls_.clear();
  script_ = {Reply("S1"), Reply("S2"), cancellation(kCancelled)};
  EXPECT_EQ(run(input(kTwoChunks, kThreshold)),
            cancellation("final report (combining parts): Summary generation was cancelled"));
  calls_.clear();
  // A single pass has no combine step, so its error carries the shorter prefix. The transcript of
  // 100 characters estimates 35 tokens, far below the threshold.
  script_ = {failure("No content in LLM response")};
  EXPECT_EQ(run(input(100, kThreshold)), failure("final report: No content in LLM response"));
  calls_.clear();
  script_ = {time_out("LLM request timed out after 300 seconds")};
  EXPECT_EQ(run(input(100, kThreshold)), time_out("final report: LLM request timed out after 300 seconds"));
}

// The template is loaded before the final request is built, so an unknown id costs no final
// request. The lookup's message is kept behind a prefix that names the id.
TEST_F(ProcessorTest, UnknownTemplateFailsBeforeTheFinalRequest) {
  auto in = input(100, kThreshold);
  in.template_id = "nope";
  EXPECT_EQ(run(in),
            failure("Failed to load template 'nope': Template 'nope' not found. Available templates: "
                    "standard_meeting"));
  // A name with the word in it is no cancellation.
  in.template_id = "cancelled";
  EXPECT_EQ(run(in), failure("Failed to load template 'cancelled': Template 'cancelled' not found. Available "
                             "templates: standard_meeting"));
  EXPECT_TRUE(calls_.empty());
}

// The stop token is looked at between requests. The three runs request the stop before the start,
// during the first chunk and during the template lookup.
TEST_F(ProcessorTest, CancellationBetweenRequests) {
  velmora::testing::LogCapture log;
  std::stop_source cancelled;
  cancelled.request_stop();
  EXPECT_EQ(run(input(kThreeChunks, kThreshold), cancelled.get_token()), cancellation(kCancelled));
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(progress_.empty());

  // Cancelled while chunk 1 was being summarised: chunk 2 is never requested.
  std::stop_source during;
  // The engine still returns a normal answer for chunk 1, so it is the check ahead of chunk 2 that
  // ends the run, not an error from the engine.
  on_call_ = [&](std::size_t) { during.request_stop(); };
  EXPECT_EQ(run(input(kThreeChunks, kThreshold), during.get_token()), cancellation(kCancelled));
  EXPECT_EQ(calls_.size(), 1u);

  // Cancelled while the template was loaded: no final request.
  calls_.clear();
  // The hook is removed so that the last run can be stopped by the lookup alone.
  on_call_ = nullptr;
  std::stop_source before_final;
  // The lookup requests the stop and still returns a valid template. If the token were not checked
  // again after loading, the final request would go out.
  auto cancelling_lookup = [&](const std::string& id) {
    before_final.request_stop();
    return lookup(id);
  };
  EXPECT_EQ(run(input(100, kThreshold), before_final.get_token(), cancelling_lookup),
            cancellation(kCancelled));
  EXPECT_TRUE(calls_.empty());
  log::flush();
  // The number names the chunk that was about to start. Chunk 2 was never requested, as the count
  // of one call above shows.
  EXPECT_EQ(log.count("INFO", "app_lib::summary::processor", "Summary generation cancelled during chunk 2/3"), 1u);
  EXPECT_EQ(log.count("INFO", "app_lib::summary::processor", "Summary generation cancelled before final summary"), 1u);
}

// A custom prompt replaces the opening of the final system prompt and is trimmed first. The
// section instructions still follow it, so the report keeps the template's structure.
TEST_F(ProcessorTest, CustomSystemPromptShapesTheFinalRequest) {
  velmora::testing::LogCapture log;
  auto in = input(100, kThreshold);
  in.custom_system_prompt = "  Keep it short.  ";
  (void)run(in);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].system, final_system(std::string("Keep it short.")));
  EXPECT_TRUE(calls_[0].system.starts_with("Keep it short.\n\n**SECTION-SPECIFIC INSTRUCTIONS:**\n"));
  log::flush();
  EXPECT_EQ(log.count("INFO", "app_lib::summary::processor", "Using custom summary system prompt from settings"), 1u);
}

// Runs the same path without the scripted engine: the default services send real requests to a
// local server that answers in order, three chunks, the combine step and the report.
TEST(ProcessorOverHttp, MultiChunkRunAgainstAFakeOllama) {
  FakeProvider ollama;
  ollama.script({{200, testing::chat_reply("chunk one")},
                 {200, testing::chat_reply("chunk two")},
                 {200, testing::chat_reply("chunk three")},
                 {200, testing::chat_reply("all together")},
                 {200, testing::chat_reply("<think>hmm</think>\n```markdown\n# Launch review\n- ship it\n```")}});
  network::SecureHttpState http;
  LlmServices services = default_llm_services();
  services.http = &http;
  auto client = network::HttpClient::build({});
  ASSERT_TRUE(client.has_value());
  // The endpoint ends in a slash on purpose. The path checked below has to come out with a single
  // slash before "v1".
  MeetingSummaryInput in{.connection = {.client = *client,
                                        .provider = LLMProvider::Ollama,
                                        .model_name = "llama3.2",
                                        .ollama_endpoint = ollama.base_url() + "/"},
                         .text = transcript(kThreeChunks),
                         .template_id = "standard_meeting",
                         .token_threshold = kThreshold};
  // A null progress callback and an empty stop token are both accepted; such a token can never
  // report a stop.
  auto result = generate_meeting_summary(in, lookup, nullptr, {}, services);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->markdown, "# Launch review\n- ship it");
  EXPECT_EQ(result->chunk_count, 3u);
  const auto requests = ollama.requests();
  // The assertion guards the loop below, which uses the request index to read from the five
  // entries of systems.
  ASSERT_EQ(requests.size(), 5u);
  const char* systems[] = {"You are an expert meeting summarizer. The transcript",
                           "You are an expert meeting summarizer. The transcript",
                           "You are an expert meeting summarizer. The transcript",
                           "You are an expert at synthesizing meeting summaries.",
                           "You are an expert meeting summarizer. Generate a final meeting report"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/v1/chat/completions");
    auto body = core::parse_json(requests[i].body);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ((*body)["model"], "llama3.2");
    EXPECT_TRUE((*body)["messages"][0]["content"].get<std::string>().starts_with(systems[i])) << i;
  }
  auto combine = core::parse_json(requests[3].body);
  // The second message holds the user prompt. The three summaries must stand in chunk order,
  // parted by a line of dashes.
  EXPECT_NE((*combine)["messages"][1]["content"].get<std::string>().find(
                "chunk one\n---\nchunk two\n---\nchunk three"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::summary
