// The embedded asset table packed from the fixture folder, its perfect hash, the path
// rule, content types and the pages' content-security policy.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "context/app_context.h"
#include "context/asset_server.h"
#include "context/embedded_assets.h"
#include "context/inline_scripts.h"
#include "context/perfect_hash.h"
#include "fixture_assets.h"
#include "support/temp_dir.h"

namespace velmora::context {
namespace {

namespace fs = std::filesystem;
using testing::fixture_embedded_assets;
using testing::fixture_pages_dir;
using velmora::testing::read_file;

// Tests the way from a request address to the bytes and headers of an answer. The fixture folder
// is read from disk and compared with the table embedded from it, while OwnedTable builds small
// tables at run time for cases the fixture lacks, such as damaged streams or no home page. A key
// is hashed to a slot, the slot gives a compressed stream, and the server adds a content type and,
// for pages, a policy with script hashes. Hashing, policy rendering and the search for inline
// scripts are also tested alone.
const EmbeddedAssets& fixture() { return fixture_embedded_assets(); }
// The context is static because the result refers into it; it is built once, on the first call.
const ContentSecurityPolicy& release_policy() {
  static const auto context = generate_app_context(nullptr);
  return context.configuration.release_csp;
}

// Every file of the fixture folder by its key.
std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(fixture_pages_dir())) {
    if (!entry.is_regular_file()) continue;
    // The path relative to the folder, with forward slashes on every platform and one put in
    // front: static/a.css becomes /static/a.css.
    files["/" + entry.path().lexically_relative(fixture_pages_dir()).generic_string()] = read_file(entry.path());
  }
  return files;
}

std::string brotli(const std::string& content) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
  // Goes in as the room available and comes back as the number of bytes written, to which the
  // buffer is then cut.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                    reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A table made in the test from `files` (key -> stored bytes, already compressed).
struct OwnedTable {
  // Filled completely before views of it are taken. Growing the vector later could move short
  // strings and leave those views dangling.
  std::vector<std::string> keys;
  std::string blob;
  std::vector<EmbeddedFile> files;
  std::vector<Displacement> displacements;
  // Points into the other members, so an OwnedTable has to stay alive and in place while its table
  // is used.
  EmbeddedAssets table;

  explicit OwnedTable(const std::map<std::string, std::string>& stored) {
    for (const auto& [key, _] : stored) keys.push_back(key);
    std::vector<std::vector<std::string_view>> sets(1);
    for (const auto& key : keys) sets[0].push_back(key);
    auto plan = build_perfect_hash(sets);
    displacements = plan.placements[0].displacements;
    // order[slot] is the index of the key that belongs in that slot. Files must be stored in this
    // order, because a lookup turns a key into a slot and reads the file there.
    for (std::size_t index : plan.placements[0].order) {
      // The offset is the blob's size before this stream is appended: streams of 10 and 20 bytes
      // start at 0 and 10.
      files.push_back({keys[index], blob.size(), stored.at(keys[index]).size()});
      blob += stored.at(keys[index]);
    }
    table.phf_key = plan.key;
    // Taken only after the last append, since growing the blob may move its bytes.
    table.blob = reinterpret_cast<const unsigned char*>(blob.data());
    table.file_displacements = displacements;
    table.files = files;
  }
};

TEST(PerfectHash, SipHashFollowsTheReferenceConstruction) {
  // SipHash-2-4 with 128-bit output, key 00..0f: the reference vectors for the empty
  // message and for the one byte 00. The 1-3 form differs only in its round counts.
  std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // The key bytes 00 to 0f are read as two little-endian halves, which is why k0 ends in 00 and k1
  // in 08.
  auto empty = siphash_128(2, 4, k0, k1, "");
  EXPECT_EQ(empty.h1, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(empty.h2, 0x930255c71472f66dULL);
  // The length is given explicitly; built from the literal alone, the view would stop at the zero
  // byte and be empty.
  auto one = siphash_128(2, 4, k0, k1, std::string_view("\0", 1));
  EXPECT_EQ(one.h1, 0x44af996bd8c187daULL);
  EXPECT_EQ(one.h2, 0x45fc229b11597634ULL);
  // Key halves and lengths reach the digest.
  EXPECT_NE(siphash13_128(0, 1, "abc").h1, siphash13_128(0, 2, "abc").h1);
  // SipHash takes its input in 8-byte blocks, so these two lengths lie on either side of a block's
  // end.
  EXPECT_NE(siphash13_128(0, 1, "abcdefgh").h2, siphash13_128(0, 1, "abcdefghi").h2);
}

TEST(PerfectHash, EveryKeyOfEverySetGetsASlotOfItsOwn) {
  std::vector<std::string> many, few;
  // Multiples of 7919 differ for each i, which gives 106 distinct keys.
  for (int i = 0; i < 106; ++i) many.push_back("/static/chunks/" + std::to_string(i * 7919) + ".js");
  for (int i = 0; i < 8; ++i) few.push_back("/page" + std::to_string(i) + ".html");
  // The third set stays empty on purpose. All three share a single hash key in the plan.
  std::vector<std::vector<std::string_view>> sets(3);
  for (const auto& k : many) sets[0].push_back(k);
  for (const auto& k : few) sets[1].push_back(k);
  auto plan = build_perfect_hash(sets);
  ASSERT_EQ(plan.placements.size(), 3u);
  // Both counts fit five keys to a displacement, rounded up: 106 keys need 22 and 8 keys need 2.
  EXPECT_EQ(plan.placements[0].displacements.size(), 22u);
  EXPECT_EQ(plan.placements[1].displacements.size(), 2u);
  for (std::size_t s = 0; s < 2; ++s) {
    const auto& placement = plan.placements[s];
    for (std::size_t slot = 0; slot < placement.order.size(); ++slot) {
      auto key = sets[s][placement.order[slot]];
      // The round trip: the key placed in a slot must hash back to that slot, using the same
      // displacements and table size as a real lookup.
      EXPECT_EQ(perfect_hash_index(hash_key(plan.key, key), placement.displacements, placement.order.size()), slot)
          << key;
    }
  }
  // An empty set answers nothing for every key; the same input gives the same plan.
  EXPECT_TRUE(plan.placements[2].order.empty());
  // With no slots there is no index to compute, so the result is empty.
  EXPECT_FALSE(perfect_hash_index(hash_key(plan.key, "/x"), plan.placements[2].displacements, 0));
  EXPECT_EQ(build_perfect_hash(sets).key, plan.key);
}

TEST(EmbeddedAssets, EveryFixtureFileReadsBackAndNothingElseIsFound) {
  auto files = fixture_files();
  ASSERT_EQ(files.size(), 14u);
  // Equal sizes, every file found and every table key known to the folder together mean that the
  // two hold the same files.
  EXPECT_EQ(fixture().files.size(), files.size());
  for (const auto& [key, content] : files) {
    auto stored = fixture().get(key);
    ASSERT_TRUE(stored.has_value()) << key;
    EXPECT_EQ(*stored, content) << key;
  }
  for (const auto& file : fixture().files) EXPECT_TRUE(files.contains(std::string(file.key))) << file.key;
  // Near misses in slash, case and extension. A hash alone can send an unknown string to an
  // occupied slot, so find has to tell it apart from the key stored there.
  for (std::string_view absent : {"", "/", "index.html", "/Index.html", "/index.htm", "/static", "/404"}) {
    EXPECT_EQ(fixture().find(absent), nullptr) << absent;
    EXPECT_FALSE(fixture().get(absent).has_value()) << absent;
  }
}

TEST(EmbeddedAssets, AStreamThatDoesNotDecompressIsAbsent) {
  std::string whole = brotli("<!doctype html><p>hello</p>");
  // All four keys are in the table, so an absent result comes from the stream: one ends too early,
  // one has bytes after its end and one is no Brotli data.
  OwnedTable table({{"/whole.html", whole},
                    {"/cut.html", whole.substr(0, whole.size() / 2)},
                    {"/trailing.html", whole + "xx"},
                    {"/noise.bin", "not brotli at all"}});
  EXPECT_EQ(table.table.get("/whole.html"), "<!doctype html><p>hello</p>");
  for (std::string_view key : {"/cut.html", "/trailing.html", "/noise.bin"}) {
    EXPECT_FALSE(table.table.get(key).has_value()) << key;
  }
  // Larger than one 4,096-byte step in and out.
  std::string big(100000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  std::string packed = brotli(big);
  EXPECT_EQ(brotli_decompress({reinterpret_cast<const unsigned char*>(packed.data()), packed.size()}), big);
}

TEST(AssetServer, ResolvesRequestAddressesByThePathRule) {
  struct Case {
    std::string address;
    std::string key;
  };
  const std::string base = "velmora://localhost";
  // Query and fragment are dropped, a trailing slash is ignored and %2D is decoded before the
  // lookup. "/settings" finds its page by adding ".html". What matches no key gets the home page,
  // as do a path in the wrong case, undecodable bytes and an address with another base.
  const Case cases[] = {
      {base + "/", "/index.html"},
      {base, "/index.html"},
      {base + "/settings", "/settings.html"},
      {base + "/settings/", "/settings.html"},
      {base + "/settings.html", "/settings.html"},
      {base + "/settings?tab=models#section", "/settings.html"},
      {base + "/Settings", "/index.html"},
      {base + "/recording%2Dprompt.html", "/recording-prompt.html"},
      {base + "/meeting-details?id=x&source=recording", "/meeting-details.html"},
      {base + "/404", "/404.html"},
      {base + "/404.html", "/404.html"},
      {base + "/no/such/page", "/index.html"},
      {base + "/%FF%FE", "/index.html"},
      {base + "/index.txt", "/index.txt"},
      {base + "/static/chunks/main-3b8d0c6e1f2a4957.js", "/static/chunks/main-3b8d0c6e1f2a4957.js"},
      {"http://127.0.0.1:9/settings", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_asset_path(fixture(), c.address);
    ASSERT_TRUE(resolved.has_value()) << c.address << ": " << resolved.error();
    EXPECT_EQ(resolved->key, c.key) << c.address;
    EXPECT_EQ(resolved->bytes, *fixture().get(c.key)) << c.address;
    auto served = serve_embedded_asset(fixture(), release_policy(), c.address, "velmora://localhost");
    // Unknown paths answer 200 as well, because the home page stands in for them.
    EXPECT_EQ(served.status, 200) << c.address;
  }
}

TEST(AssetServer, ATableWithoutTheHomePageAnswers500) {
  OwnedTable table({{"/settings.html", brotli("<!doctype html>")}});
  // The error names the path asked for, without its slashes, and not the fallback keys tried for
  // it.
  EXPECT_EQ(resolve_asset_path(table.table, "velmora://localhost/nope/"), std::unexpected(std::string("asset not found: nope")));
  auto served = serve_embedded_asset(table.table, release_policy(), "velmora://localhost/", "velmora://localhost");
  EXPECT_EQ(served.status, 500);
  EXPECT_EQ(served.body, "asset not found: index.html");
  EXPECT_EQ(resolve_asset_path(table.table, "velmora://localhost/settings")->key, "/settings.html");
  // Even an empty set gets a placement, so the constructor can read placements[0] here.
  OwnedTable empty({});
  EXPECT_FALSE(resolve_asset_path(empty.table, "velmora://localhost/").has_value());
}

TEST(AssetServer, GivesTheStoredStreamAsItIsToAClientThatTakesBrotli) {
  const std::string script = "console.log('velmora');";
  const std::string page = "<!doctype html><p>caf\xC3\xA9</p>";
  const std::string broken = "<!doctype html><p>caf\xE9</p>";  // Latin-1, not UTF-8
  OwnedTable table({{"/index.html", brotli(page)}, {"/app.js", brotli(script)}, {"/broken.html", brotli(broken)}});
  struct Case {
    std::string path;
    std::string key;           // whose stored stream is the answer, "" for the plain bytes
    std::string content_type;  // either way
  };
  const std::vector<Case> cases = {
      {"/app.js", "/app.js", "text/javascript"},
      {"/", "/index.html", "text/html"},
      {"/no/such/page?x=1", "/index.html", "text/html"},
      // A page whose text needs a replacement character goes as the replaced text.
      {"/broken", "", "text/html"},
  };
  for (const auto& c : cases) {
    const std::string address = "velmora://localhost" + c.path;
    auto plain = serve_embedded_asset(table.table, release_policy(), address, "velmora://localhost");
    // The final argument says that the client takes Brotli; the call above omits it and gets plain
    // bytes. Apart from body and encoding the two answers must agree.
    auto stored = serve_embedded_asset(table.table, release_policy(), address, "velmora://localhost", true);
    EXPECT_EQ(plain.content_encoding, "") << c.path;
    EXPECT_EQ(stored.status, plain.status) << c.path;
    EXPECT_EQ(stored.content_type, c.content_type) << c.path;
    EXPECT_EQ(plain.content_type, c.content_type) << c.path;
    EXPECT_EQ(stored.headers, plain.headers) << c.path;
    if (c.key.empty()) {
      EXPECT_EQ(stored.content_encoding, "") << c.path;
      EXPECT_EQ(stored.body, plain.body) << c.path;
      continue;
    }
    EXPECT_EQ(stored.content_encoding, "br") << c.path;
    // Compared with the bytes in the table itself, which shows that the stream was passed on and
    // not compressed anew.
    auto bytes = table.table.compressed(*table.table.find(c.key));
    EXPECT_EQ(stored.body, std::string(bytes.begin(), bytes.end())) << c.path;
    auto decoded = brotli_decompress(std::span(reinterpret_cast<const unsigned char*>(stored.body.data()), stored.body.size()));
    ASSERT_TRUE(decoded) << c.path;
    EXPECT_EQ(*decoded, plain.body) << c.path;
  }
  // The lone byte E9 is not valid UTF-8 and becomes U+FFFD, written EF BF BD. The stored stream
  // still holds E9, so it cannot serve as the answer for this page.
  EXPECT_EQ(serve_embedded_asset(table.table, release_policy(), "velmora://localhost/broken", "velmora://localhost").body,
            "<!doctype html><p>caf\xEF\xBF\xBD</p>");
}

TEST(AssetServer, ContentTypeComesFromTheSignatureThenTheExtension) {
  struct Case {
    std::string content;
    std::string path;
    std::string type;
  };
  // Content is looked at first: an html tag wins over ".txt", but "<htmlx>" is no such tag and
  // falls through to the extension. Extensions ignore case and end at the query, and the dot in
  // "/dir.d/file" belongs to a folder. Anything left over is application/octet-stream.
  const Case cases[] = {
      {"<!DOCTYPE html><html>", "/settings", "text/html"},
      {"\n  <html lang=\"en\">", "/x.txt", "text/html"},
      {"<!-- a page -->", "/x", "text/html"},
      {"<htmlx>", "/x.bin", "application/octet-stream"},
      {"\x89PNG\r\n\x1a\n....", "/picture", "image/png"},
      {std::string("\0\0\1\0\1\0", 6), "/favicon", "image/vnd.microsoft.icon"},
      {"wOF2....", "/font", "application/font-woff"},
      {"wOFF....", "/font", "application/font-woff"},
      {"1:[\"$\"]", "/index.txt", "text/plain"},
      {"export {}", "/a/b.js", "text/javascript"},
      {"body{}", "/s.css", "text/css"},
      {"....", "/f.woff2", "application/font-woff"},
      {"....", "/f.WOFF", "application/font-woff"},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "/i.svg", "image/svg+xml"},
      {"{}", "/m.json?x=1", "application/json"},
      {"....", "/i.png", "image/png"},
      {"....", "/i.ico", "image/vnd.microsoft.icon"},
      {"....", "/dir.d/file", "application/octet-stream"},
      {"", "/blob.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.content, c.path), c.type) << c.path << " " << c.content;
}

TEST(AssetServer, ServesTypesAndHeadersAsTheHostAsks) {
  struct Case {
    std::string path;
    std::string type;
    bool policy;
  };
  const Case cases[] = {
      {"/", "text/html", true},
      {"/settings", "text/html", true},
      {"/index.txt", "text/plain", false},
      {"/favicon.ico", "image/vnd.microsoft.icon", false},
      {"/app-icon.png", "image/png", false},
      {"/static/chunks/main-3b8d0c6e1f2a4957.js", "text/javascript", false},
      {"/static/css/5f2c9a0b7e1d4c36.css", "text/css", false},
      {"/static/media/inter-v12-latin-regular.6e1a0f3c.woff2", "application/font-woff", false},
  };
  for (const auto& c : cases) {
    // The last argument is the origin to allow, and it comes back unchanged in the header checked
    // below.
    auto served = serve_embedded_asset(fixture(), release_policy(), "velmora://localhost" + c.path, "http://127.0.0.1:7");
    EXPECT_EQ(served.status, 200) << c.path;
    EXPECT_EQ(served.content_type, c.type) << c.path;
    std::map<std::string, std::string> headers(served.headers.begin(), served.headers.end());
    EXPECT_EQ(headers["Access-Control-Allow-Origin"], "http://127.0.0.1:7") << c.path;
    EXPECT_EQ(headers.contains("Content-Security-Policy"), c.policy) << c.path;
    // Counts the served list and not the map, because looking up a missing name with [] adds an
    // entry to the map.
    EXPECT_EQ(served.headers.size(), c.policy ? 2u : 1u) << c.path;
  }
}

// The directives of a policy header, each with its sources in order.
std::map<std::string, std::vector<std::string>> parse_policy(const std::string& header) {
  std::map<std::string, std::vector<std::string>> out;
  std::size_t at = 0;
  // An empty header still passes through once: it yields no words, adds nothing and leaves at the
  // break.
  while (at <= header.size()) {
    auto end = header.find("; ", at);
    std::string directive = header.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < directive.size()) {
      auto space = directive.find(' ', i);
      // Splits at single spaces, so a doubled space would give an empty word.
      words.push_back(directive.substr(i, space == std::string::npos ? std::string::npos : space - i));
      i = space == std::string::npos ? directive.size() : space + 1;
    }
    // The first word is the name: "img-src 'self' data:" is stored under img-src with two sources.
    // A repeated directive replaces the earlier one.
    if (!words.empty()) out[words[0]] = std::vector<std::string>(words.begin() + 1, words.end());
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

TEST(AssetServer, APagesPolicyListsSelfEveryScriptFileAndItsInlineScripts) {
  auto files = fixture_files();
  std::vector<std::string> script_files;
  for (const auto& [key, content] : files) {
    if (key.ends_with(".js")) script_files.push_back(sha256_source_expression(content));
  }
  // With a single script file, the order of several file hashes plays no part in the comparison
  // below.
  ASSERT_EQ(script_files.size(), 1u);
  std::size_t pages = 0;
  for (const auto& [key, content] : files) {
    if (!key.ends_with(".html")) continue;
    ++pages;
    auto served = serve_embedded_asset(fixture(), release_policy(), "velmora://localhost" + key, "velmora://localhost");
    std::map<std::string, std::string> headers(served.headers.begin(), served.headers.end());
    auto policy = parse_policy(headers["Content-Security-Policy"]);
    // The order is fixed: 'self', then the script files of the whole table, then the inline
    // scripts of this page in document order.
    std::vector<std::string> expected = {"'self'"};
    expected.insert(expected.end(), script_files.begin(), script_files.end());
    for (const auto& text : inline_script_texts(content)) expected.push_back(sha256_source_expression(text));
    EXPECT_EQ(policy["script-src"], expected) << key;
    // The other directives as configured.
    for (const auto& [name, sources] : release_policy()) {
      // The configured sources go through the same parser, so both sides are split into words
      // alike.
      EXPECT_EQ(policy[name], parse_policy(name + " " + sources)[name]) << key << " " << name;
    }
    // The one extra directive is script-src, which the configuration does not have.
    EXPECT_EQ(policy.size(), release_policy().size() + 1) << key;
  }
  EXPECT_EQ(pages, 8u);
  // The details page's first inline script, as the browser sees it (LF line ends), by
  // an outside computation of its digest.
  auto served = serve_embedded_asset(fixture(), release_policy(), "velmora://localhost/meeting-details", "velmora://localhost");
  // Relies on the policy being the last header of a page's answer.
  auto policy = parse_policy(served.headers.back().second);
  // Four sources: 'self', the one script file and two inline scripts, which puts the first inline
  // hash at index 2.
  ASSERT_EQ(policy["script-src"].size(), 4u);
  EXPECT_EQ(policy["script-src"][2], "'sha256-ebwEzg2IXGYpKROlPgJ5x3QpYkXZ4ljb6d95f6KVfRA='");
}

TEST(AssetServer, PolicyRenderingAddsSelfOnceAndOnlyWithHashes) {
  ContentSecurityPolicy policy = {{"default-src", "'self'"}, {"img-src", "'self' data:"}};
  std::vector<std::string_view> none;
  // Without hashes the policy is written as configured, and no script-src appears.
  EXPECT_EQ(page_security_policy(policy, none), "default-src 'self'; img-src 'self' data:");
  std::vector<std::string_view> two = {"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(page_security_policy(policy, two), "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-a' 'sha256-b'");
  // The two spaces are deliberate: they come out as one, and the 'self' already present is not
  // added again.
  policy["script-src"] = "'self'  https://x.test";
  EXPECT_EQ(page_security_policy(policy, two),
            "default-src 'self'; img-src 'self' data:; script-src 'self' https://x.test 'sha256-a' 'sha256-b'");
}

TEST(InlineScripts, FindsTheTextsTheBrowserRuns) {
  struct Case {
    std::string name;
    std::string html;
    std::vector<std::string> texts;
  };
  // The text must equal what the browser hashes, or the script would be blocked. So each CR LF and
  // each lone CR becomes one LF, and white space counts as text. A script ends only at a closing
  // tag with its full name, in any case, which is why "</b" and "</scr" stay inside; an unclosed
  // one runs to the end.
  const Case cases[] = {
      {"plain", "<script>a()</script>", {"a()"}},
      {"empty and external skipped", "<script></script><script src=x.js></script><script>b</script>", {"b"}},
      {"upper case", "<SCRIPT>c</SCRIPT><Script type=module>d</sCrIpT>", {"c", "d"}},
      {"quoted >", "<script data-x=\"a>b\" data-y='c>d'>e</script>", {"e"}},
      {"comment skipped", "<!-- <script>no</script> --><script>yes</script>", {"yes"}},
      {"CR LF and lone CR", "<script>\r\nx\ry\r\n</script>", {"\nx\ny\n"}},
      {"white space is text", "<script> </script>", {" "}},
      {"not a script tag", "<scripts>no</scripts><noscript>n</noscript>", {}},
      {"closing tag inside", "<script>var s = \"</scr\" + \"ipt>\";</script>", {"var s = \"</scr\" + \"ipt>\";"}},
      {"other closing tags", "<script>if (a </b) f()</script >", {"if (a </b) f()"}},
      {"unclosed", "<script>tail", {"tail"}},
      {"quote inside unquoted value", "<script data-x=a\"b>f</script>", {"f"}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_script_texts(c.html), c.texts) << c.name;
  // The form a policy expects: the Base64 of the SHA-256 digest after "sha256-", with the single
  // quotes included.
  EXPECT_EQ(sha256_source_expression("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

}  // namespace
}  // namespace velmora::context
