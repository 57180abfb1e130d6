/*
 * Feeds JSON manifests to the parser and validator and compares the exact error text, so a
 * reworded message or a reordered check fails here. The validation tests build a valid document,
 * change it as a JSON tree, write it out as text and validate that text against the test host. The
 * placeholder and URL tests call their check functions directly. The fixture tests use the
 * built-in document and the process-wide lookup, whose text can be swapped and whose parses are
 * counted; that state is shared, so the fixture puts the built-in text back after each test.
 */
#include "models/manifest.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/json.h"

namespace velmora::models {
namespace {

using core::Json;

constexpr const char* kHost = "models.example.test";
constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";
// As well formed as `kRevision` (40 hex digits), so an address that holds it can fail only because
// it differs from the entry's own revision.
constexpr const char* kOtherRevision = "fedcba9876543210fedcba9876543210fedcba98";
// 64 lower-case hex digits, the length of a SHA-256. The cases below show that 63 digits or
// upper-case letters are refused.
const std::string kDigest(64, 'a');

std::string file_url(const std::string& repository, const std::string& revision, const std::string& filename) {
  return repository + "/resolve/" + revision + "/" + filename;
}

// The address is built on `kRevision`, so a case that changes a model's `sourceRevision` and
// should still pass must rebuild the addresses of its files too.
Json file_json(const std::string& repository, const std::string& filename, const std::string& format) {
  return Json{{"filename", filename},
              {"url", file_url(repository, kRevision, filename)},
              {"size", 10},
              {"sha256", kDigest},
              {"format", format}};
}

// A small valid document: one speech model of two files, one summary model of one file.
Json valid_manifest() {
  // Both repositories sit on `kHost`, the same host the tests hand to the validator. A repository
  // elsewhere is refused, as the "another host" case shows.
  std::string speech_repo = std::string("https://") + kHost + "/org/speech";
  std::string summary_repo = std::string("https://") + kHost + "/org/summary";
  Json speech = {{"name", "speech"},
                 {"displayName", "Speech"},
                 {"kind", "parakeet"},
                 {"sourceRepository", speech_repo},
                 {"sourceRevision", kRevision},
                 {"license", "CC-BY-4.0"},
                 {"licenseUrl", "https://creativecommons.org/licenses/by/4.0/"},
                 {"sourceAttribution", "Speech model; export by someone"},
                 {"files", Json::array({file_json(speech_repo, "encoder.onnx", "onnx"),
                                        file_json(speech_repo, "vocab.txt", "text")})}};
  Json summary = {{"name", "summary:1b"},
                  {"displayName", "Summary"},
                  {"kind", "gguf"},
                  {"sourceRepository", summary_repo},
                  {"sourceRevision", kRevision},
                  {"license", "Apache-2.0"},
                  {"licenseUrl", "https://www.apache.org/licenses/LICENSE-2.0"},
                  {"sourceAttribution", "Summary model; quantization by someone"},
                  {"files", Json::array({file_json(summary_repo, "summary.gguf", "gguf")})}};
  return Json{{"schemaVersion", 1}, {"models", Json::array({speech, summary})}};
}

// Rule violations carry this prefix in their text, while `kParseFailure` stands without it. That
// difference tells which stage refused the document.
std::string integrity(const std::string& detail) { return "Model integrity verification failed: " + detail; }

// One row of the table: a change to a valid document and the outcome it must have.
struct ValidationCase {
  const char* name;
  // Edits the document in place. Each row gets a freshly built one, so changes do not add up from
  // row to row.
  std::function<void(Json&)> change;
  std::string expected;  // empty: the document is valid
};

// Covers JSON of the wrong shape or type, such as a missing key, an unknown kind or a size of 1.5.
// The text does not say which key was at fault.
const std::string kParseFailure = "failed to parse checked-in model artifact manifest";

// A row should break a single rule unless it is meant to show which of two faults is reported
// first. The lambdas outlive this function inside the returned vector, so they capture `repo` and
// `speech_url` by value; a reference would dangle.
std::vector<ValidationCase> validation_cases() {
  // Replaces the address alone. The file name stays `encoder.onnx` and the revision stays
  // `kRevision`, so the new address is compared with unchanged values.
  auto speech_url = [](Json& doc, const std::string& url) { doc["models"][0]["files"][0]["url"] = url; };
  std::string repo = std::string("https://") + kHost + "/org/speech";
  return {
      {"valid as built", [](Json&) {}, ""},
      {"extra keys at every level",
       [](Json& d) {
         // Unknown keys are accepted in the document, in a model and in a file.
         // `placeholderFields` is a known optional key, and marking a digest there does not make
         // validation fail.
         d["note"] = 1;
         d["models"][0]["placeholderFields"] = Json::array({"sha256"});
         d["models"][0]["files"][0]["mirror"] = "x";
       },
       ""},
      {"missing key", [](Json& d) { d["models"][0]["files"][1].erase("format"); }, kParseFailure},
      {"placeholder fields as one text", [](Json& d) { d["models"][0]["placeholderFields"] = "files.sha256"; },
       kParseFailure},
      {"placeholder fields holding a number", [](Json& d) { d["models"][1]["placeholderFields"] = Json::array({1}); },
       kParseFailure},
      {"capitalised kind", [](Json& d) { d["models"][0]["kind"] = "Parakeet"; }, kParseFailure},
      {"unknown format", [](Json& d) { d["models"][0]["files"][0]["format"] = "bin"; }, kParseFailure},
      {"negative size", [](Json& d) { d["models"][0]["files"][0]["size"] = -1; }, kParseFailure},
      {"fractional size", [](Json& d) { d["models"][0]["files"][0]["size"] = 1.5; }, kParseFailure},
      {"schema beyond 32 bits", [](Json& d) { d["schemaVersion"] = 4294967296ULL; }, kParseFailure},
      {"size as text", [](Json& d) { d["models"][0]["files"][0]["size"] = "10"; }, kParseFailure},
      {"schema 2", [](Json& d) { d["schemaVersion"] = 2; }, integrity("unsupported manifest schema 2")},
      {"no models", [](Json& d) { d["models"] = Json::array(); }, integrity("manifest contains no models")},
      {"duplicate name reported before its other faults",
       [](Json& d) {
         // The second model gets a taken name and also a branch as its revision. The expected text
         // names the duplicate, which fixes the order: names are checked before revisions.
         d["models"][1]["name"] = "speech";
         d["models"][1]["sourceRevision"] = "main";
       },
       integrity("duplicate model name 'speech'")},
      {"blank display name (Unicode white space)",
       [](Json& d) { d["models"][0]["displayName"] = " \t\u3000\u00a0"; },
       integrity("model metadata contains an empty field")},
      {"empty licence", [](Json& d) { d["models"][1]["license"] = ""; },
       integrity("model metadata contains an empty field")},
      {"blank field reported before a bad revision",
       [](Json& d) {
         // Two faults again: the blank attribution must be reported, not the bad revision. Two
         // spaces count as empty, like the tab and the Unicode spaces in the display name row.
         d["models"][0]["sourceAttribution"] = "  ";
         d["models"][0]["sourceRevision"] = "main";
       },
       integrity("model metadata contains an empty field")},
      {"39-digit revision", [](Json& d) { d["models"][0]["sourceRevision"] = std::string(kRevision).substr(1); },
       integrity("model 'speech' has a non-immutable source revision")},
      {"branch as revision", [](Json& d) { d["models"][1]["sourceRevision"] = "main"; },
       integrity("model 'summary:1b' has a non-immutable source revision")},
      {"upper-case revision",
       [repo](Json& d) {
         // The digits of `kRevision` with capital letters. Upper case is allowed in a revision,
         // unlike in a digest.
         std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
         d["models"][0]["sourceRevision"] = upper;
         // The addresses were built with the lower-case revision, so they are rebuilt here to
         // carry the same spelling as `sourceRevision`.
         for (auto& f : d["models"][0]["files"]) f["url"] = file_url(repo, upper, f["filename"].get<std::string>());
       },
       ""},
      {"repository over http", [](Json& d) { d["models"][0]["sourceRepository"] = "http://models.example.test/org/speech"; },
       integrity("untrusted manifest URL 'http://models.example.test/org/speech'")},
      {"repository with a user name",
       [](Json& d) { d["models"][0]["sourceRepository"] = "https://me@models.example.test/org/speech"; },
       integrity("untrusted manifest URL 'https://me@models.example.test/org/speech'")},
      {"repository on another host", [](Json& d) { d["models"][0]["sourceRepository"] = "https://elsewhere.test/org/speech"; },
       integrity("model source URL is not on the pinned upstream host: 'https://elsewhere.test/org/speech'")},
      {"repository that does not parse", [](Json& d) { d["models"][0]["sourceRepository"] = "not a url"; },
       integrity("relative URL without a base")},
      {"licence on any https host", [](Json& d) { d["models"][0]["licenseUrl"] = "https://licences.example.org/cc"; }, ""},
      {"licence over http", [](Json& d) { d["models"][0]["licenseUrl"] = "http://creativecommons.org/licenses/by/4.0/"; },
       integrity("untrusted manifest URL 'http://creativecommons.org/licenses/by/4.0/'")},
      {"no files", [](Json& d) { d["models"][0]["files"] = Json::array(); },
       integrity("model 'speech' contains no files")},
      {"GGUF model with two files",
       [](Json& d) {
         // The added file is valid in itself, with its own name and the right format, so the count
         // of two is the one thing wrong.
         d["models"][1]["files"].push_back(file_json(std::string("https://") + kHost + "/org/summary", "b.gguf", "gguf"));
       },
       integrity("GGUF model 'summary:1b' must contain exactly one GGUF file")},
      {"GGUF model with an ONNX file", [](Json& d) { d["models"][1]["files"][0]["format"] = "onnx"; },
       integrity("GGUF model 'summary:1b' must contain exactly one GGUF file")},
      {"speech model with one file", [](Json& d) { d["models"][0]["files"].erase(1); }, ""},
      {"repeated file name", [repo](Json& d) { d["models"][0]["files"][1] = file_json(repo, "encoder.onnx", "onnx"); },
       integrity("model 'speech' repeats filename 'encoder.onnx'")},
      {"same file name in two models",
       [](Json& d) {
         // File names must be unique within a model, not across models. The format stays `gguf`,
         // because this model would otherwise break the rule of exactly one GGUF file.
         d["models"][1]["files"][0] =
             file_json(std::string("https://") + kHost + "/org/summary", "encoder.onnx", "gguf");
       },
       ""},
      {"size 0", [](Json& d) { d["models"][0]["files"][1]["size"] = 0; },
       integrity("model 'speech' has invalid size or SHA-256 metadata for 'vocab.txt'")},
      {"upper-case digest", [](Json& d) { d["models"][0]["files"][1]["sha256"] = std::string(64, 'A'); },
       integrity("model 'speech' has invalid size or SHA-256 metadata for 'vocab.txt'")},
      {"63-digit digest", [](Json& d) { d["models"][0]["files"][1]["sha256"] = std::string(63, 'a'); },
       integrity("model 'speech' has invalid size or SHA-256 metadata for 'vocab.txt'")},
      {"file address over http",
       [=](Json& d) { speech_url(d, "http://models.example.test/org/speech/resolve/" + std::string(kRevision) + "/encoder.onnx"); },
       integrity("untrusted manifest URL 'http://models.example.test/org/speech/resolve/" + std::string(kRevision) +
                 "/encoder.onnx'")},
      {"file address with a query", [=](Json& d) { speech_url(d, file_url(repo, kRevision, "encoder.onnx") + "?x=1"); },
       integrity("model 'speech' file 'encoder.onnx' is not pinned to its immutable revision")},
      {"file address with a fragment", [=](Json& d) { speech_url(d, file_url(repo, kRevision, "encoder.onnx") + "#f"); },
       integrity("model 'speech' file 'encoder.onnx' is not pinned to its immutable revision")},
      {"file address on another revision", [=](Json& d) { speech_url(d, file_url(repo, kOtherRevision, "encoder.onnx")); },
       integrity("model 'speech' file 'encoder.onnx' is not pinned to its immutable revision")},
      {"file address ending in another name", [=](Json& d) { speech_url(d, file_url(repo, kRevision, "decoder.onnx")); },
       integrity("model 'speech' file 'encoder.onnx' is not pinned to its immutable revision")},
      {"file address whose name only ends the same",
       [=](Json& d) { speech_url(d, file_url(repo, kRevision, "xencoder.onnx")); },
       integrity("model 'speech' file 'encoder.onnx' is not pinned to its immutable revision")},
  };
}

TEST(ManifestValidation, EachRuleBrokenOnce) {
  // The trace adds the row's name to a failure, since the rows share the same assertion lines.
  for (const auto& c : validation_cases()) {
    SCOPED_TRACE(c.name);
    Json doc = valid_manifest();
    c.change(doc);
    // The changed tree goes through text again, so the reader and the rules are both exercised, in
    // the order a real document meets them.
    auto result = parse_and_validate_manifest(core::dump_json(doc), kHost);
    if (c.expected.empty()) {
      // GoogleTest evaluates the streamed message only on failure, so `error()` is not touched
      // when the result holds a value.
      EXPECT_TRUE(result.has_value()) << result.error().chain();
    } else {
      // An ASSERT leaves the whole test, so the rows after a wrongly accepted document do not run.
      // It has to stop here because the next line reads an error that would not exist.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text(), c.expected);
    }
  }
}

// Only the name is changed, so the address still ends in `encoder.onnx` and would fail the pinning
// rule as well. The expected text shows that the name is judged first.
TEST(ManifestValidation, RefusesUnsafeLeafNamesBeforeTheirAddress) {
  // Covers both kinds of slash, a drive prefix in either case, the two directory names and the
  // empty name.
  for (std::string name : {"dir/x.onnx", "dir\\x.onnx", "C:x.onnx", "c:x.onnx", "..", ".", ""}) {
    SCOPED_TRACE(name);
    Json doc = valid_manifest();
    doc["models"][0]["files"][0]["filename"] = name;
    auto result = parse_and_validate_manifest(core::dump_json(doc), kHost);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), integrity("manifest filename '" + name + "' is not a safe leaf name"));
  }
  // Here the colon follows two letters, so this is no drive prefix, whereas `C:x.onnx` above has
  // it after a single letter. A colon alone is therefore no reason to refuse a name.
  EXPECT_TRUE(is_safe_leaf_name("ab:c.onnx"));
  // Two leading dots are fine as part of a longer name; it is the bare `..` that is refused.
  EXPECT_TRUE(is_safe_leaf_name("..vocab.txt"));
}

TEST(ManifestValidation, ParseFailureKeepsTheReaderMessageAsCause) {
  // Three texts the reader must refuse: a repeated key, extra text after a complete document, and
  // no text at all. The tree-based table can't express these, because they are faults of the text
  // itself.
  for (std::string text : {std::string("{\"schemaVersion\":1,\"schemaVersion\":1,\"models\":[]}"),
                           core::dump_json(valid_manifest()) + " x", std::string("")}) {
    auto result = parse_and_validate_manifest(text, kHost);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), kParseFailure);
    // Asserted rather than expected, since the next line dereferences the cause.
    ASSERT_NE(result.error().cause, nullptr);
    EXPECT_FALSE(result.error().cause->message.empty());
    // Callers can tell a document that could not be read from one that broke a rule, without
    // comparing texts.
    EXPECT_FALSE(result.error().is_integrity());
  }
}

TEST(ManifestValidation, ReadsEveryFieldInOrder) {
  auto manifest = parse_and_validate_manifest(core::dump_json(valid_manifest()), kHost);
  ASSERT_TRUE(manifest.has_value());
  ASSERT_EQ(manifest->models.size(), 2u);
  // Refers into `manifest`, which is assigned anew further down, so `speech` must not be used
  // after that point.
  const ModelArtifact& speech = manifest->models[0];
  EXPECT_EQ(speech.kind, ModelArtifactKind::Parakeet);
  EXPECT_EQ(speech.license_url, "https://creativecommons.org/licenses/by/4.0/");
  ASSERT_EQ(speech.files.size(), 2u);
  EXPECT_EQ(speech.files[1].filename, "vocab.txt");
  EXPECT_EQ(speech.files[1].format, ModelArtifactFormat::Text);
  EXPECT_EQ(speech.files[1].size, 10u);
  EXPECT_EQ(manifest->models[1].files[0].format, ModelArtifactFormat::Gguf);
  // `valid_manifest` has no `placeholderFields` key. A missing key reads as an empty list and is
  // not a parse failure.
  EXPECT_TRUE(speech.placeholder_fields.empty());

  Json marked = valid_manifest();
  marked["models"][1]["placeholderFields"] = Json::array({"sourceAttribution", "files.sha256"});
  // The marks come back as written and in the same order, and a marked document still validates.
  // Refusing it is left to `check_digest_published`.
  manifest = parse_and_validate_manifest(core::dump_json(marked), kHost);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->models[1].placeholder_fields, (std::vector<std::string>{"sourceAttribution", "files.sha256"}));
}

// The mark must be exactly `files.sha256`, in any position of the list. A bare `sha256` does not
// count, and neither do marks on other fields, because a missing attribution does not stop a copy
// from being verified.
TEST(ManifestPlaceholders, OnlyAnUnpublishedDigestRefusesTheModel) {
  struct Case {
    std::vector<std::string> marks;
    bool refused;
  };
  const Case cases[] = {
      {{}, false},
      {{"sourceAttribution", "files.url"}, false},
      {{"sha256"}, false},
      {{"files.sha256"}, true},
      {{"sourceRepository", "files.sha256"}, true},
  };
  // Filled by hand and never validated: it has no files, so the outcome follows from the marks
  // alone. One object serves all rows because each row overwrites the whole list.
  ModelArtifact model;
  model.name = "summary:1b";
  // Differs from `name` on purpose, as the message below must show the display name.
  model.display_name = "Summary 1B (Fast)";
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.marks, ", ")));
    model.placeholder_fields = c.marks;
    auto checked = check_digest_published(model);
    if (!c.refused) {
      EXPECT_TRUE(checked.has_value());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().text(),
              "The published digest of Summary 1B (Fast) is not yet known, so no copy of it can be verified. "
              "Choose another model.");
    // An unpublished digest is not reported as an integrity failure: no file has been compared
    // with anything yet.
    EXPECT_FALSE(checked.error().is_integrity());
  }
}

TEST(ModelSourceUrl, HostIsComparedAfterParsing) {
  // Passes although scheme and host are in mixed case and a port is given, so a plain text
  // comparison with `kHost` would not do.
  EXPECT_TRUE(check_model_source_url("HTTPS://Models.Example.Test:8443/a", false, kHost).has_value());
  // The user name is empty and only a password is present, which is still refused. A check that
  // looked at the user name alone would let this through.
  auto refused = check_model_source_url("https://:pw@models.example.test/a", false, kHost);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), integrity("untrusted manifest URL 'https://:pw@models.example.test/a'"));
}

// The built-in document and the process-wide lookup.
class CheckedInManifest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ended the test early. Without it, a later test in the same process
  // would look up models in the text this one left behind.
  void TearDown() override { replace_checked_in_manifest_for_tests(std::string(embedded_manifest_text())); }
};

TEST_F(CheckedInManifest, ValidatesAndListsTheSixModels) {
  auto manifest = parse_and_validate_manifest(embedded_manifest_text(), model_host());
  ASSERT_TRUE(manifest.has_value()) << manifest.error().chain();
  std::vector<std::string> names;
  for (const auto& m : manifest->models) names.push_back(m.name);
  // Compares the order as well as the names. The index-based checks below rely on it: 0 and 1 are
  // the two parakeet models and 4 is `gemma3:1b`.
  EXPECT_EQ(names, (std::vector<std::string>{"parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-0.6b-v2-int8", "gemma4:e2b",
                                             "gemma4:e4b", "gemma3:1b", "gemma3:4b"}));
  const auto& v3 = manifest->models[0];
  const auto& v2 = manifest->models[1];
  EXPECT_EQ(v3.files[2].filename, "nemo128.onnx");
  // Both parakeet models carry the same `nemo128.onnx`, so its digests must agree, while their
  // encoders at index 0 must differ. This catches a digest pasted into the wrong entry.
  EXPECT_EQ(v3.files[2].sha256, v2.files[2].sha256);
  EXPECT_NE(v3.files[0].sha256, v2.files[0].sha256);
  EXPECT_EQ(model_host(), "huggingface.co");
  std::vector<std::string> unpublished;
  for (const auto& m : manifest->models) {
    SCOPED_TRACE(m.name);
    // Each address names the entry's own revision, never a branch.
    for (const auto& f : m.files) {
      EXPECT_EQ(f.url, m.source_repository + "/resolve/" + m.source_revision + "/" + f.filename);
    }
    EXPECT_TRUE(m.source_repository.starts_with("https://huggingface.co/"));
    if (!m.placeholder_fields.empty()) unpublished.push_back(m.name);
    // Demands that the check passes exactly when nothing is marked. That holds only while the
    // digest is the sole kind of mark in use; a model marked for another field alone would pass
    // the check and fail this line.
    EXPECT_EQ(check_digest_published(m).has_value(), m.placeholder_fields.empty());
  }
  // Every published value is in; only the one digest nobody has published yet is not.
  EXPECT_EQ(unpublished, std::vector<std::string>{"gemma3:1b"});
  EXPECT_EQ(manifest->models[4].placeholder_fields, std::vector<std::string>{std::string(kPlaceholderDigestField)});
}

TEST_F(CheckedInManifest, LooksUpEntriesByExactName) {
  auto gemma = lookup_manifest_model("gemma4:e2b");
  ASSERT_TRUE(gemma.has_value());
  ASSERT_EQ(gemma->files.size(), 1u);
  EXPECT_EQ(gemma->files[0].filename, "gemma-4-E2B-it-qat-UD-Q4_K_XL.gguf");
  EXPECT_EQ(gemma->files[0].format, ModelArtifactFormat::Gguf);
  // Larger than 2147483647, so the size would not survive a signed 32-bit field.
  EXPECT_EQ(gemma->files[0].size, 2620368960u);

  auto v3 = lookup_manifest_model("parakeet-tdt-0.6b-v3-int8");
  ASSERT_TRUE(v3.has_value());
  std::vector<std::string> files;
  for (const auto& f : v3->files) files.push_back(f.filename);
  EXPECT_EQ(files, (std::vector<std::string>{"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                                             "nemo128.onnx", "vocab.txt"}));
  EXPECT_EQ(v3->files[0].size, 652183999u);

  // A different case, a trailing space and an empty name all miss: the lookup neither folds case
  // nor trims. The message quotes the name just as it was given.
  for (std::string name : {"Gemma4:e2b", "gemma4:e2b ", ""}) {
    auto missing = lookup_manifest_model(name);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), integrity("model '" + name + "' is absent from the manifest"));
  }
}

TEST_F(CheckedInManifest, ConcurrentFirstLookupsParseOnce) {
  // Earlier tests may already have loaded the manifest. Replacing the text, even with the same
  // content, makes the next lookup parse again, so the threads really race for a first load.
  replace_checked_in_manifest_for_tests(std::string(embedded_manifest_text()));
  // The count keeps growing over the whole process, so only the difference from this point means
  // anything.
  std::size_t before = manifest_parse_count_for_tests();
  constexpr int kThreads = 8;
  // Holds every thread until the eighth has arrived. Without it the first thread could finish its
  // lookup before the last one exists, and nothing would overlap.
  std::barrier start(kThreads);
  std::vector<std::jthread> threads;
  std::atomic<int> found{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      // This model's digest is unpublished, yet the lookup succeeds, because the lookup does not
      // apply `check_digest_published`.
      if (lookup_manifest_model("gemma3:1b").has_value()) ++found;
    });
  }
  // Destroying a `jthread` joins it, so all lookups are finished before the two counts are read.
  threads.clear();
  EXPECT_EQ(found.load(), kThreads);
  EXPECT_EQ(manifest_parse_count_for_tests(), before + 1);
}

TEST_F(CheckedInManifest, FailedLoadIsRetriedByTheNextLookup) {
  Json doc = valid_manifest();
  // 3 is a valid number for the field, so the document parses and then fails on the schema rule.
  doc["schemaVersion"] = 3;
  // The host is passed along because this document's addresses are on `kHost`, not on the host of
  // the built-in manifest.
  replace_checked_in_manifest_for_tests(core::dump_json(doc), kHost);
  std::size_t before = manifest_parse_count_for_tests();
  for (int i = 0; i < 2; ++i) {
    auto result = lookup_manifest_model("speech");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), integrity("unsupported manifest schema 3"));
  }
  // Two lookups, two parses: a failure is not kept, in contrast to the single parse that served
  // eight threads above.
  EXPECT_EQ(manifest_parse_count_for_tests(), before + 2);

  replace_checked_in_manifest_for_tests(core::dump_json(valid_manifest()), kHost);
  auto speech = lookup_manifest_model("speech");
  ASSERT_TRUE(speech.has_value());
  speech->files.clear();  // the caller's own copy
  // The manifest still has both files, so clearing the list above changed only the caller's entry.
  EXPECT_EQ(lookup_manifest_model("speech")->files.size(), 2u);
}

}  // namespace
}  // namespace velmora::models
