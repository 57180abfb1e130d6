/*
 * Runs find_llama_helper against folders built for each case and compares both the answer and the
 * log record that shows which step was reached. A table gives the files to create, the variables
 * to offer and the program folder, so the order of the search shows in which of several candidates
 * wins. Variables come through a lookup function and not from the process, which keeps a
 * developer's own settings out of the result. A second test covers several fuzzy candidates in one
 * folder.
 */
#include "summary/summary_engine/helper_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "models/model_fixtures.h"
#include "support/temp_dir.h"

namespace velmora::summary_engine {
namespace {

namespace fs = std::filesystem;
using velmora::testing::TempDir;
using velmora::testing::write_file;

constexpr const char* kNotFound =
    "llama-helper binary not found. Build it with `cmake --build build-release --target llama-helper`, or set "
    "TORVEN_LLAMA_HELPER env var.";

// "{t}" in `text` stands for the test's temporary folder.
std::string expand(const std::string& text, const fs::path& root) {
  // Each round searches from the start again, so the loop ends only because the folder's own path
  // holds no "{t}". With a root of /tmp/x, "{t}/bin" becomes /tmp/x/bin; 3 is the length of the
  // placeholder.
  std::string out = text;
  for (auto pos = out.find("{t}"); pos != std::string::npos; pos = out.find("{t}")) out.replace(pos, 3, root.string());
  return out;
}

TEST(HelperLookup, SearchesOverrideProgramFolderResourceFolderAndDevelopmentTreeInOrder) {
  const std::string exact = "llama-helper-x86_64-unknown-linux-gnu";
  struct Case {
    const char* what;
    std::vector<std::string> files;          // made under the temporary folder
    std::map<std::string, std::string> env;  // values may use {t}
    const char* exe_dir;                     // relative; "" when unknown
    std::string expected;                    // "{t}/..." path, or the error text
    std::string log;                         // a record the search must have written
  };
  // Most rows hold a rival or a near miss, so the right answer cannot come from the wrong step.
  // The file "x\xFF" really exists, for example, which leaves its encoding as the only reason to
  // pass it over. From {t}/root/src/app the project root is two parents up, {t}/root, and a
  // trailing slash must not shift it; the relative "app" has no such parent and gives its own
  // error.
  const std::vector<Case> cases = {
      {"override wins over the program folder", {"bin/" + exact, "tools/mine"},
       {{"TORVEN_LLAMA_HELPER", "{t}/tools/mine"}}, "bin", "{t}/tools/mine",
       "Using llama-helper from TORVEN_LLAMA_HELPER: {t}/tools/mine"},
      {"empty override is passed over", {"bin/" + exact}, {{"TORVEN_LLAMA_HELPER", ""}}, "bin", "{t}/bin/" + exact,
       "Found exact match next to executable: {t}/bin/" + exact},
      {"missing override is passed over", {"bin/" + exact}, {{"TORVEN_LLAMA_HELPER", "{t}/nope"}}, "bin",
       "{t}/bin/" + exact, "Searching for llama-helper relative to executable: {t}/bin"},
      {"override that is not UTF-8 is passed over", {"bin/" + exact, "x\xFF"}, {{"TORVEN_LLAMA_HELPER", "{t}/x\xFF"}},
       "bin", "{t}/bin/" + exact, "Found exact match"},
      {"exact name before a fuzzy one", {"bin/llama-helper.exe", "bin/" + exact}, {}, "bin", "{t}/bin/" + exact,
       "Found exact match next to executable"},
      {"fuzzy match of another extension", {"bin/llama-helper.exe", "bin/velmora"}, {}, "bin",
       "{t}/bin/llama-helper.exe", "Found fuzzy match next to executable: {t}/bin/llama-helper.exe"},
      {"a folder counts too", {"bin/llama-helper/readme"}, {}, "bin", "{t}/bin/llama-helper",
       "Attempting fuzzy match in exe dir: {t}/bin"},
      {"a .d entry and other names do not match", {"bin/llama-helper.d", "bin/my-llama-helper"}, {}, "bin", kNotFound,
       "RESOURCE_DIR environment variable not set"},
      {"TARGET names the exact file", {"bin/llama-helper-aarch64-unknown-linux-gnu"},
       {{"TARGET", "aarch64-unknown-linux-gnu"}}, "bin", "{t}/bin/llama-helper-aarch64-unknown-linux-gnu",
       "Found exact match next to executable"},
      {"resource folder, exact", {"res/" + exact}, {{"RESOURCE_DIR", "{t}/res"}}, "bin",
       "{t}/res/" + exact, "Found exact match in RESOURCE_DIR: {t}/res/" + exact},
      {"resource folder, fuzzy", {"res/llama-helper"}, {{"RESOURCE_DIR", "{t}/res"}}, "", "{t}/res/llama-helper",
       "Found fuzzy match in RESOURCE_DIR: {t}/res/llama-helper"},
      {"release build of a development tree first", {"root/build-release/src/llama-helper", "root/build/src/llama-helper"},
       {{"VELMORA_DEV_PACKAGE_DIR", "{t}/root/src/app"}}, "", "{t}/root/build-release/src/llama-helper",
       "Using dev llama-helper: {t}/root/build-release/src/llama-helper"},
      {"debug build of a development tree", {"root/build/src/llama-helper"},
       {{"VELMORA_DEV_PACKAGE_DIR", "{t}/root/src/app/"}}, "", "{t}/root/build/src/llama-helper",
       "Using dev llama-helper"},
      {"development tree without a helper", {}, {{"VELMORA_DEV_PACKAGE_DIR", "{t}/root/src/app"}}, "", kNotFound,
       "RESOURCE_DIR environment variable not set"},
      {"development folder without two parents", {}, {{"VELMORA_DEV_PACKAGE_DIR", "app"}}, "",
       "Failed to determine project root", "RESOURCE_DIR environment variable not set"},
      {"nothing anywhere", {}, {}, "bin", kNotFound, "RESOURCE_DIR environment variable not set"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // Made even when no file of the case goes there, so that "nothing anywhere" searches a real
    // but empty folder.
    fs::create_directories(tmp / "bin");
    for (const auto& f : c.files) write_file(tmp / f, "#!/bin/sh\n");
    HelperLookupEnvironment env;
    std::map<std::string, std::string> vars;
    for (const auto& [k, v] : c.env) vars[k] = expand(v, tmp.path());
    env.get_env = [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    // An empty exe_dir leaves executable_dir unset, which is how a case says that the program
    // folder is unknown.
    if (*c.exe_dir) env.executable_dir = tmp / c.exe_dir;

    // The capture must exist before the search runs, or its records would be missed.
    models::testing::LogCapture logs;
    auto found = find_llama_helper(env);
    // Path and error text fold into one string, so a single expected column serves successes and
    // failures alike.
    std::string got = found ? found->string() : found.error();
    EXPECT_EQ(got, expand(c.expected, tmp.path())) << c.what;
    EXPECT_TRUE(logs.contains(expand(c.log, tmp.path()))) << c.what << ": no log record " << c.log;
  }
}

// Directory iteration has no specified order, so the test does not assume that "llama-helper-a"
// wins: it asks the same folder which entry comes first and expects that one.
TEST(HelperLookup, FuzzyMatchTakesTheFirstEntryTheFolderLists) {
  TempDir tmp;
  for (const char* name : {"llama-helper-a", "llama-helper-b", "llama-helper-c", "llama-helper-d"}) {
    write_file(tmp / "bin" / name, "");
  }
  std::string first;
  for (const auto& entry : fs::directory_iterator(tmp / "bin")) {
    first = entry.path().string();
    break;
  }
  HelperLookupEnvironment env;
  // Every variable reads as unset, which leaves the program folder as the only place that can
  // answer.
  env.get_env = [](const std::string&) { return std::optional<std::string>(); };
  env.executable_dir = tmp / "bin";
  EXPECT_EQ(find_llama_helper(env).value_or(""), first);
}

}  // namespace
}  // namespace velmora::summary_engine
