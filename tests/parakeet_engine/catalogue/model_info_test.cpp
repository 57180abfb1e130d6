// The model list entry and its status, in the forms the pages and the logs read.
#include <gtest/gtest.h>

#include "parakeet_engine/catalogue/model_info.h"

namespace velmora::parakeet_engine {
namespace {

// Pins the two written forms of a model status and the fields built for a model list entry. A
// table pairs each status with its exact JSON and its exact log text, so a change to one form
// fails even when the other still holds. The entry test then compares a whole serialized entry as
// one string and goes on to size rounding and the labels derived from the name.
struct StatusCase {
  ParakeetModelStatus status;
  std::string json;
  std::string text;
};

TEST(ParakeetModelStatusForms, JsonAndLogTextOfEveryVariant) {
  const std::vector<StatusCase> cases = {
      {ParakeetModelStatus::available(), R"("Available")", "Available"},
      {ParakeetModelStatus::missing(), R"("Missing")", "Missing"},
      {ParakeetModelStatus::downloading(42), R"({"Downloading":{"progress":42}})", "Downloading { progress: 42 }"},
      {ParakeetModelStatus::verifying(), R"("Verifying")", "Verifying"},
      {ParakeetModelStatus::failed("a\"b"), R"({"Error":"a\"b"})", R"(Error("a\"b"))"},
      {ParakeetModelStatus::failed("line\nend\\"), R"({"Error":"line\nend\\"})", R"(Error("line\nend\\"))"},
      {ParakeetModelStatus::corrupted(3, 670619706), R"({"Corrupted":{"file_size":3,"expected_min_size":670619706}})",
       "Corrupted { file_size: 3, expected_min_size: 670619706 }"},
  };
  for (const auto& c : cases) {
    // Whole strings are compared, so key order and escaping count: the quote in a"b has to come
    // out escaped in both forms.
    EXPECT_EQ(core::dump_json(to_json(c.status)), c.json);
    EXPECT_EQ(to_text(c.status), c.text);
  }
}

TEST(ParakeetModelInfoEntry, KeysInFieldOrderAndSizeRoundedUpToMiB) {
  auto info = parakeet_model_info("parakeet-tdt-0.6b-v3-int8", "/m/parakeet-tdt-0.6b-v3-int8", 670619706,
                                  ParakeetModelStatus::available());
  EXPECT_EQ(core::dump_json(to_json(info)),
            R"({"name":"parakeet-tdt-0.6b-v3-int8","path":"/m/parakeet-tdt-0.6b-v3-int8","size_mb":640,)"
            R"j("quantization":"Int8","speed":"Ultra Fast (v3)","status":"Available",)j"
            R"("description":"Latest Parakeet TDT model with int8 quantization"})");

  // Bytes are divided by 1048576 and rounded up: one byte over a MiB gives 2, and 661331448 bytes,
  // about 630.7 MiB, give 631.
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> sizes = {
      {0, 0}, {1, 1}, {1048576, 1}, {1048577, 2}, {661331448, 631}};
  for (const auto& [bytes, mib] : sizes) {
    EXPECT_EQ(parakeet_model_info("x", "/x", bytes, ParakeetModelStatus::missing()).size_mb, mib) << bytes;
  }
  auto other = parakeet_model_info("parakeet-tdt-0.6b-v2-int8", "/x", 1, ParakeetModelStatus::missing());
  EXPECT_EQ(other.speed, "Fast (v2)");
  EXPECT_EQ(other.description, "Previous Parakeet TDT model with int8 quantization");
  EXPECT_EQ(other.quantization, QuantizationType::Int8);
  // The label comes from the name: "custom-v3-model" gets the v3 speed, while "custom-v3", with
  // nothing after the v3, falls to the v2 one.
  EXPECT_EQ(parakeet_model_info("custom-v3-model", "/x", 1, ParakeetModelStatus::missing()).speed,
            "Ultra Fast (v3)");
  EXPECT_EQ(parakeet_model_info("custom-v3", "/x", 1, ParakeetModelStatus::missing()).speed, "Fast (v2)");
}

}  // namespace
}  // namespace velmora::parakeet_engine
