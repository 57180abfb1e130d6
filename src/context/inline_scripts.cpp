#include "context/inline_scripts.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>

namespace velmora::context {
namespace {

char lower_ascii_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `html` has `word` (lower-case ASCII) at `at`, in any case.
bool has_word_at(std::string_view html, std::size_t at, std::string_view word) {
  if (html.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower_ascii_char(html[at + i]) != word[i]) return false;
  }
  return true;
}

bool ends_tag_name(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '>' || c == '/'; }

// The position just past the ">" that ends the tag opened at `at`, skipping quoted
// attribute values; npos when the tag never ends.
std::size_t end_of_tag(std::string_view html, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      // A quote only opens a value right after "=" (with optional white space).
      std::size_t j = i;
      while (j > at && (html[j - 1] == ' ' || html[j - 1] == '\t' || html[j - 1] == '\n' || html[j - 1] == '\r')) --j;
      if (j > at && html[j - 1] == '=') quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> inline_script_texts(std::string_view html) {
  std::vector<std::string> texts;
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    if (html.substr(lt, 4) == "<!--") {
      std::size_t close = html.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    if (!has_word_at(html, lt + 1, "script") || lt + 7 >= html.size() || !ends_tag_name(html[lt + 7])) {
      i = lt + 1;
      continue;
    }
    std::size_t body = end_of_tag(html, lt + 7);
    if (body == std::string_view::npos) break;
    // The text runs to the first "</script" followed by the end of the tag name.
    std::size_t close = body;
    for (;;) {
      close = html.find("</", close);
      if (close == std::string_view::npos) {
        close = html.size();
        break;
      }
      if (has_word_at(html, close + 2, "script") && (close + 8 >= html.size() || ends_tag_name(html[close + 8]))) break;
      close += 2;
    }
    if (close > body) texts.push_back(normalise_newlines(html.substr(body, close - body)));
    if (close == html.size()) break;
    std::size_t after = end_of_tag(html, close + 2);
    i = after == std::string_view::npos ? html.size() : after;
  }
  return texts;
}

std::string sha256_source_expression(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

}  // namespace velmora::context
