/*
 * Checks the text exchanged with the helper process: requests must serialize to exact single
 * lines, and reply lines must turn into a text or a precise error. Generation and ping replies are
 * judged by separate functions, because each accepts a different set of types. Numbers, paths and
 * missing values get their own cases, since those are where a serializer can drift without
 * failing. The wording of the time-out message is fixed here too.
 */
#include "summary/summary_engine/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "summary/summary_engine/models.h"

namespace velmora::summary_engine {
namespace {

TEST(HelperProtocol, GenerateRequestForGemma3OneBIsOneExactLine) {
  auto model = find_builtin_model("gemma3:1b");
  ASSERT_TRUE(model.has_value());
  GenerateRequest r;
  // Quotes, a carriage return and newlines all have to come out escaped. A raw newline would split
  // the request, since the helper protocol takes one line per message.
  r.prompt = "<start_of_turn>user\nsay \"hi\"\r\n<end_of_turn>\n";
  r.max_tokens = 4096;
  r.context_size = model->context_size;
  r.model_path = "/data/models/summary/" + model->gguf_file;
  r.model_layers = model->model_layers;
  r.kv_per_1k_gb = model->kv_per_1k_gb;
  r.temperature = model->temperature;
  r.top_k = model->top_k;
  r.top_p = model->top_p;
  r.stop_tokens = model->stop_tokens;
  // The whole line is compared, so the order of the keys is fixed as well. Floats appear in their
  // short form: 0.12f is written as 0.12 and not with the digits it gains when widened to double,
  // and 1.0 keeps its decimal point.
  EXPECT_EQ(serialize_generate_request(r),
            R"({"type":"generate","prompt":"<start_of_turn>user\nsay \"hi\"\r\n<end_of_turn>\n","max_tokens":4096,)"
            R"("context_size":32768,"model_path":"/data/models/summary/gemma-3-1b-it-Q8_0.gguf","model_layers":26,)"
            R"("kv_per_1k_gb":0.12,"temperature":1.0,"top_k":64,"top_p":0.95,"stop_tokens":["<end_of_turn>"]})");
}

TEST(HelperProtocol, AbsentAndNonFiniteValuesAreNullAndPathsAreMadeUtf8) {
  GenerateRequest r;
  r.prompt = "p";
  // The byte E9 followed by a dot is not valid UTF-8. It is replaced by U+FFFD, the bytes EF BF BD
  // below, so that the line stays valid JSON.
  r.model_path = std::filesystem::path("/m/caf\xE9.gguf");
  r.temperature = std::numeric_limits<float>::infinity();
  r.top_p = std::nanf("");
  r.kv_per_1k_gb = 0.025f;
  // Fields that were never set keep their key and carry null. Infinity and NaN become null too, as
  // JSON has no way to write them.
  EXPECT_EQ(serialize_generate_request(r),
            "{\"type\":\"generate\",\"prompt\":\"p\",\"max_tokens\":null,\"context_size\":null,"
            "\"model_path\":\"/m/caf\xEF\xBF\xBD.gguf\",\"model_layers\":null,\"kv_per_1k_gb\":0.025,"
            "\"temperature\":null,\"top_k\":null,\"top_p\":null,\"stop_tokens\":null}");
  EXPECT_EQ(serialize_ping_request(), R"({"type":"ping"})");
  EXPECT_EQ(serialize_shutdown_request(), R"({"type":"shutdown"})");
}

TEST(HelperProtocol, GenerateRepliesBecomeTextOrTheirFailure) {
  struct Case {
    const char* line;
    bool ok;
    std::string result;  // the text, or the whole error (or its start when it ends in "...")
  };
  // A null error counts as none, but an error text wins over the reply's text. The text field is
  // still required beside an error, so "boom" without it is a parse failure. Unknown keys are
  // ignored, their order is free, and a repeated one is refused. Type names are case-sensitive,
  // and an empty text is a valid reply.
  const Case cases[] = {
      {R"({"type":"response","text":" Notes.\n"})", true, " Notes.\n"},
      {R"({"text":"first","type":"response"})", true, "first"},
      {R"({"type":"response","text":"ok","error":null})", true, "ok"},
      {R"({"type":"response","text":"","extra":[1,2]})", true, ""},
      {R"({"type":"response","text":"","error":"decode failed: 3"})", false, "Generation failed: decode failed: 3"},
      {R"({"type":"error","message":"Failed to load model: /m.gguf","code":7})", false,
       "Sidecar error: Failed to load model: /m.gguf"},
      {R"({"type":"response","error":"boom"})", false, "Failed to parse response: missing field `text`"},
      {R"({"type":"pong"})", false, "Failed to parse response: unknown variant `pong`, expected `response` or `error`"},
      {R"({"type":"Response","text":"x"})", false, "Failed to parse response: unknown variant `Response`..."},
      {R"({"text":"x"})", false, "Failed to parse response: missing field `type`"},
      {R"({"type":"response","text":5})", false, "Failed to parse response: invalid type: integer `5`, expected a string"},
      {R"({"type":"error"})", false, "Failed to parse response: missing field `message`"},
      {R"({"type":"response","text":"a","text":"b"})", false, "Failed to parse response: duplicate field `text`..."},
      {R"(["response"])", false, "Failed to parse response: invalid type: sequence..."},
      {"", false, "Failed to parse response: EOF while parsing a value..."},
      {"not json", false, "Failed to parse response: expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto result = interpret_generate_reply(c.line);
    // The lengths of the two outcomes differ in type, so the message picks the text or the error
    // explicitly; reading the wrong side of the result would be invalid.
    ASSERT_EQ(result.has_value(), c.ok) << c.line << " -> " << (result ? *result : result.error());
    std::string got = result ? *result : result.error();
    // Drops the three dots and compares only the start, for parser messages whose ending isn't
    // fixed here.
    if (c.result.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(c.result.substr(0, c.result.size() - 3))) << c.line << " -> " << got;
    } else {
      EXPECT_EQ(got, c.result) << c.line;
    }
  }
}

TEST(HelperProtocol, OnlyAnObjectTypedPongIsAHealthyPingReply) {
  struct Case {
    const char* line;
    std::string error;  // empty: healthy; "...": only the start is fixed
  };
  // Valid JSON of any other shape is quoted back whole in the error, even the bare string "pong".
  // Input that isn't JSON gives the parser's own message without that prefix.
  const Case cases[] = {
      {R"({"type":"pong"})", ""},
      {R"({"load":0.5,"type":"pong"})", ""},
      {R"({"type":"PONG"})", R"(Unexpected ping response: {"type":"PONG"})"},
      {R"({"status":"pong"})", R"(Unexpected ping response: {"status":"pong"})"},
      {R"({"type":"response","text":"late"})", R"(Unexpected ping response: {"type":"response","text":"late"})"},
      {R"("pong")", R"(Unexpected ping response: "pong")"},
      {"pong", "expected value..."},
  };
  for (const auto& c : cases) {
    auto result = check_ping_reply(c.line);
    if (c.error.empty()) {
      // The streamed operand is evaluated only when the expectation fails, so error() is not
      // called on a healthy result.
      EXPECT_TRUE(result.has_value()) << c.line << " -> " << result.error();
    } else if (c.error.ends_with("...")) {
      ASSERT_FALSE(result.has_value()) << c.line;
      EXPECT_TRUE(result.error().starts_with(c.error.substr(0, c.error.size() - 3))) << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.line;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(HelperProtocol, TimeOutTextCountsWholeMinutesElseSeconds) {
  // Minutes are used only when the seconds divide evenly by 60: 900 gives 15 minutes, while 90
  // stays 90 seconds. The unit is always plural, so 60 reads "1 minutes".
  const std::pair<int, const char*> cases[] = {
      {900, "15 minutes"}, {90, "90 seconds"}, {60, "1 minutes"}, {30, "30 seconds"}, {120, "2 minutes"}};
  for (auto [seconds, span] : cases) {
    EXPECT_EQ(request_timeout_message(std::chrono::seconds(seconds)),
              std::string("Summary generation timed out after ") + span +
                  ". Try a shorter transcript or the smaller model.")
        << seconds;
  }
}

}  // namespace
}  // namespace velmora::summary_engine
