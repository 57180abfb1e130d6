#include <gtest/gtest.h>

#include "database/custom_openai_config.h"

namespace velmora::database {
namespace {

TEST(CustomOpenAIConfigTest, ReadsTheStoredForms) {
  struct Case {
    const char* text;
    CustomOpenAIConfig expected;
  };
  const Case cases[] = {
      {R"({"endpoint":"https://h/v1","model":"m"})", {"https://h/v1", std::nullopt, "m", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"model":"m","extra":[1,2],"endpoint":"e","apiKey":null,"maxTokens":null,"temperature":null,"topP":null})",
       {"e", std::nullopt, "m", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"endpoint":"e","apiKey":"k","model":"m","maxTokens":-2147483648,"temperature":1,"topP":0.9})",
       {"e", "k", "m", -2147483648, 1.0f, 0.9f}},
      {R"({"endpoint":"e","apiKey":"","model":"m","maxTokens":2147483647,"temperature":2.5e-1,"topP":0})",
       {"e", "", "m", 2147483647, 0.25f, 0.0f}},
      {R"(["e", "k", "m", 512, 0.5, null])", {"e", "k", "m", 512, 0.5f, std::nullopt}},
      {" {\"endpoint\":\"e\",\"model\":\"m\"} \n", {"e", std::nullopt, "m", std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = parse_custom_openai_config(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(CustomOpenAIConfigTest, RefusesMalformedRecords) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"endpoint":"a","endpoint":"b","model":"m"})", "duplicate field `endpoint`"},
      {R"({"model":"m"})", "missing field `endpoint`"},
      {R"({"endpoint":"e"})", "missing field `model`"},
      {R"({"endpoint":"e","model":"m","maxTokens":2.5})", "expected i32"},
      {R"({"endpoint":"e","model":"m","maxTokens":2147483648})", "expected i32"},
      {R"({"endpoint":"e","model":"m","maxTokens":-2147483649})", "expected i32"},
      {R"({"endpoint":"e","model":"m","maxTokens":"5"})", "expected i32"},
      {R"({"endpoint":"e","model":"m","temperature":"hot"})", "expected f32"},
      {R"({"endpoint":5,"model":"m"})", "expected a string"},
      {R"(["e","k","m",1,0.5])", "invalid length 5"},
      {R"(["e","k","m",1,0.5,0.5,7])", "invalid length 7"},
      {R"("e")", "invalid type"},
      {R"({"endpoint":"e","model":"m"} x)", "trailing characters"},
      {"", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto r = parse_custom_openai_config(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(CustomOpenAIConfigTest, WritesAllSixMembersInOrderAndReadsBackTheSame) {
  CustomOpenAIConfig full{"https://h/v1", "enc:v1:abc", "gpt", 4096, 0.7f, 0.95f};
  EXPECT_EQ(custom_openai_config_to_json(full),
            R"({"endpoint":"https://h/v1","apiKey":"enc:v1:abc","model":"gpt","maxTokens":4096,"temperature":0.7,"topP":0.95})");
  CustomOpenAIConfig bare{"e", std::nullopt, "m", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(custom_openai_config_to_json(bare),
            R"({"endpoint":"e","apiKey":null,"model":"m","maxTokens":null,"temperature":null,"topP":null})");
  CustomOpenAIConfig odd{"e", "", "m", -1, std::numeric_limits<float>::infinity(), 1e-7f};
  auto text = custom_openai_config_to_json(odd);
  EXPECT_NE(text.find(R"("temperature":null)"), std::string::npos) << text;
  for (const auto& c : {full, bare}) {
    auto back = parse_custom_openai_config(custom_openai_config_to_json(c));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c);
  }
  auto back = parse_custom_openai_config(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->topP, 1e-7f);
  EXPECT_EQ(back->temperature, std::nullopt);
}

}  // namespace
}  // namespace velmora::database
