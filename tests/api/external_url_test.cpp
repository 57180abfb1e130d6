// `open_external_url` on the recording opener, and once through the real launcher with
// a stand-in program that writes down the arguments it received.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/external_url.h"
#include "support/temp_dir.h"

namespace velmora::api {
namespace {

using namespace std::chrono_literals;

TEST(OpenExternalUrl, OpensOnlyPlainWebAddresses) {
  struct Case {
    const char* url;
    const char* opened;  // what the browser is given; null: refused
    const char* error;
  };
  const Case cases[] = {
      {"https://example.com/docs?a=1&b=2#top", "https://example.com/docs?a=1&b=2#top", nullptr},
      {"HTTPS://Example.COM", "https://example.com/", nullptr},
      {"http://localhost:5167/x", "http://localhost:5167/x", nullptr},
      {"https://example.com/\"quoted\"&amp;^caret^%41%", "https://example.com/%22quoted%22&amp;%5Ecaret%5E%41%", nullptr},
      {"https://example.com/a b;rm -rf ~", "https://example.com/a%20b;rm%20-rf%20~", nullptr},
      {"  https://example.com/padded  ", "https://example.com/padded", nullptr},
      {"file:///etc/passwd", nullptr, "Refusing to open non-web URL scheme: file"},
      {"mailto:someone@example.com", nullptr, "Refusing to open non-web URL scheme: mailto"},
      {"velmora-custom://open/thing", nullptr, "Refusing to open non-web URL scheme: velmora-custom"},
      {"JavaScript:alert(1)", nullptr, "Refusing to open non-web URL scheme: javascript"},
      {"https://user:pass@example.com/", nullptr, "Refusing to open a URL with embedded credentials"},
      {"https://user@example.com/", nullptr, "Refusing to open a URL with embedded credentials"},
      {"http://:pass@example.com/", nullptr, "Refusing to open a URL with embedded credentials"},
      {"hello", nullptr, "Invalid URL: relative URL without a base"},
      {"/relative/path", nullptr, "Invalid URL: relative URL without a base"},
      {"https://exa mple.com/", nullptr, "Invalid URL: invalid domain character"},
      {"", nullptr, "Invalid URL: relative URL without a base"},
  };
  for (const auto& c : cases) {
    platform::FakeUrlOpener opener;
    auto result = open_external_url(c.url, opener);
    if (c.opened) {
      EXPECT_TRUE(result) << c.url << ": " << result.error();
      EXPECT_EQ(opener.opened(), std::vector<std::string>{c.opened}) << c.url;
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error(), c.error) << c.url;
      EXPECT_TRUE(opener.opened().empty()) << c.url;
    }
  }
}

TEST(OpenExternalUrl, ASystemRefusalIsReported) {
  platform::FakeUrlOpener opener;
  opener.fail_with("No such file or directory");
  EXPECT_EQ(open_external_url("https://example.com", opener).error(), "Failed to open URL: No such file or directory");
  auto missing = platform::launch_url_opener("/nonexistent/velmora-url-opener");
  EXPECT_EQ(open_external_url("https://example.com", *missing).error(), "Failed to open URL: No such file or directory");
}

TEST(OpenExternalUrl, TheLauncherPassesTheAddressAsItsOneArgument) {
  velmora::testing::TempDir dir;
  const auto script = dir.path() / "opener.sh";
  const auto out = dir.path() / "arguments.txt";
  velmora::testing::write_file(script, "#!/bin/sh\n{ echo \"$#\"; printf '%s\\n' \"$@\"; } > \"" + out.string() +
                                           ".tmp\" && mv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto opener = platform::launch_url_opener(script.string());

  // Quotes, ampersands, carets, percent signs, semicolons and a dollar sign arrive as
  // written: no shell reads them.
  ASSERT_TRUE(open_external_url("https://example.com/p?q='x'&y=\"z\"^w%25;$(touch pwned)`id`", *opener));
  std::string written;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (std::filesystem::exists(out)) {
      std::ifstream in(out);
      std::stringstream text;
      text << in.rdbuf();
      written = text.str();
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(written, "1\nhttps://example.com/p?q=%27x%27&y=%22z%22^w%25;$(touch%20pwned)`id`\n");
}

}  // namespace
}  // namespace velmora::api
