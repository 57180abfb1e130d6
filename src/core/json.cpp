/*
 * Parses JSON text into `Json` values by recursive descent, and writes, measures and describes
 * such values. `parse_json` builds a `Reader`, which moves one byte offset forward through the
 * text; the first failure fills the shared error and unwinds through `false` returns. When the
 * caller passes a `JsonPositions`, the reader also maintains a JSON Pointer to the current value
 * and records line and column under it, for lookup through `start_of` and `end_of`. The writers
 * share one rule for invalid UTF-8, and the sorted writer first builds a reordered copy.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"

namespace velmora::core {
namespace {

// One instance reads one document. A `read_*` method expects `pos_` on the first byte of its
// construct and leaves it just past the last one on success. On `false`, `error_` is set, `out`
// may be half filled and `pointer_` may still be extended, so the caller must return at once and
// not resume.
class Reader {
 public:
  Reader(std::string_view text, const JsonReadOptions& options) : text_(text), options_(options) {
    if (options_.positions != nullptr) {
      line_starts_.push_back(0);
      for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n') line_starts_.push_back(i + 1);
      }
    }
  }

  std::expected<Json, JsonError> read_document() {
    skip_ws();
    Json value;
    if (!read_value(value, 0)) return std::unexpected(error_);
    skip_ws();
    // A second value or stray text after the first one is an error: `1 2` fails at column 3.
    if (pos_ < text_.size()) {
      fail_here("trailing characters", pos_ + 1);
      return std::unexpected(error_);
    }
    return value;
  }

 private:
  // Sets the error at byte offset `at` (0-based position of the offending character,
  // reported 1-based like other readers do after consuming it).
  bool fail_here(std::string_view what, std::size_t at) {
    // The column is the number of bytes between the last newline and `at`, so callers pass the
    // offset just past the byte they blame. In `[1,x` the `x` has offset 3, `fail` passes 4 and
    // the message says column 4. The rescan from the start costs little because it happens once,
    // on failure.
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    error_.line = line;
    error_.column = col;
    error_.message = fmt::format("{} at line {} column {}", what, line, col);
    return false;
  }
  // Blames the byte at `pos_`, which must not have been consumed yet. The clamp keeps the offset
  // inside the text when `pos_` is already at its end.
  bool fail(std::string_view what) { return fail_here(what, pos_ + 1 > text_.size() ? text_.size() : pos_ + 1); }
  bool fail_eof(std::string_view what) { return fail_here(what, text_.size()); }

  JsonPosition position_at(std::size_t offset) const {
    auto after = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    std::size_t line = static_cast<std::size_t>(after - line_starts_.begin());
    return JsonPosition{line, offset - line_starts_[line - 1] + 1};
  }
  void record_start() {
    // Assignment, not insertion: when duplicate keys are allowed, the place of the later value
    // replaces the earlier one.
    if (options_.positions != nullptr) options_.positions->value_starts[pointer_] = position_at(pos_);
  }
  // Must run while `pos_` is still on the closing brace, so both callers advance only afterwards.
  void record_object_end() {
    if (options_.positions != nullptr) options_.positions->object_ends[pointer_] = position_at(pos_);
  }
  // Extends the current pointer for one member or element; `restore` takes it back.
  std::size_t enter(std::string_view token) {
    // The old length is enough to undo the extension, because a child pointer only appends to its
    // parent. Without positions the pointer stays empty and `restore` changes nothing.
    std::size_t length = pointer_.size();
    if (options_.positions != nullptr) pointer_ = JsonPositions::member(pointer_, token);
    return length;
  }
  std::size_t enter(std::size_t index) {
    std::size_t length = pointer_.size();
    if (options_.positions != nullptr) pointer_ = JsonPositions::element(pointer_, index);
    return length;
  }
  void restore(std::size_t length) { pointer_.resize(length); }

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  bool fail_too_deep() {
    // Lets callers recognise this failure without comparing message texts; `fail` leaves the flag
    // alone.
    error_.too_deep = true;
    return fail("recursion limit exceeded");
  }

  // `depth` is the number of arrays and objects around this value. Containers receive `depth + 1`,
  // which counts themselves: with `max_depth` 2, `[[1]]` is read and `[[[1]]]` is refused at its
  // third bracket.
  bool read_value(Json& out, std::size_t depth) {
    if (depth > options_.max_depth) return fail_too_deep();
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
    record_start();
    char c = text_[pos_];
    switch (c) {
      case '{':
        return read_object(out, depth + 1);
      case '[':
        return read_array(out, depth + 1);
      case '"': {
        std::string s;
        if (!read_string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        return read_literal("true", Json(true), out);
      case 'f':
        return read_literal("false", Json(false), out);
      case 'n':
        return read_literal("null", Json(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return read_number(out);
        return fail("expected value");
    }
  }

  // Tells a cut-off word from a wrong one: `nul` is an end-of-text error, `nulx` is "expected
  // ident". What follows the word is left to the caller, so `truex` fails later as trailing
  // characters.
  bool read_literal(std::string_view word, Json value, Json& out) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
      if (text_[pos_] != word[i]) return fail("expected ident");
      ++pos_;
    }
    out = std::move(value);
    return true;
  }

  // Checks the JSON number grammar by hand first, since `from_chars` alone would accept forms that
  // JSON forbids, such as `01`. Conversion then runs on exactly the span that was checked.
  bool read_number(Json& out) {
    std::size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
    if (text_[pos_] == '0') {
      ++pos_;
      if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return fail("invalid number");
    } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    } else {
      return fail("invalid number");
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
      if (!(text_[pos_] >= '0' && text_[pos_] <= '9')) return fail("invalid number");
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
      if (!(text_[pos_] >= '0' && text_[pos_] <= '9')) return fail("invalid number");
      while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    }
    std::string_view digits = text_.substr(start, pos_ - start);
    // Negative integers are stored signed and the others unsigned, so both 64-bit ranges are
    // covered in full. 18446744073709551615 stays an exact integer, while 18446744073709551616
    // falls through and becomes a float.
    if (!is_float) {
      if (negative) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (ec == std::errc() && p == digits.data() + digits.size()) {
          out = v;
          return true;
        }
      }
      // Too large for a 64-bit integer: read it as a float, as other readers do.
    }
    double d = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // A number too big for a double, such as `1e400`, is an error and does not become infinity,
    // which JSON could not write back.
    if (ec == std::errc::result_out_of_range || !std::isfinite(d)) {
      return fail_here("number out of range", pos_);
    }
    if (ec != std::errc()) return fail_here("invalid number", pos_);
    out = d;
    return true;
  }

  bool read_hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
      // The digit is consumed before it is checked, so `pos_` is already just past a bad one and
      // goes to `fail_here` without adding 1.
      char c = text_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail_here("invalid escape", pos_);
      }
    }
    return true;
  }

  // Checks one UTF-8 sequence starting at pos_ and copies it.
  bool copy_utf8(std::string& s) {
    // Decoding advances a copy, so on failure `pos_` still marks the start of the sequence and the
    // error names its first byte.
    std::size_t end = pos_;
    if (!decode_code_point(text_, end)) return fail_here("invalid unicode code point", pos_ + 1);
    s.append(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

  // Appends the decoded text to `out`, so callers pass an empty string. Serves both string values
  // and object keys.
  bool read_string(std::string& out) {
    ++pos_;  // opening quote
    for (;;) {
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Without the cast, bytes from 0x80 up would be negative where `char` is signed, and UTF-8
      // text would be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        if (!copy_utf8(out)) return false;
        continue;
      }
      ++pos_;
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              pos_ += 2;
              std::uint32_t low = 0;
              if (!read_hex4(low)) return false;
              if (low < 0xDC00 || low > 0xDFFF) return fail_here("lone leading surrogate in hex escape", pos_);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              return fail_here("lone leading surrogate in hex escape", pos_);
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail_here("lone leading surrogate in hex escape", pos_);
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return fail_here("invalid escape", pos_);
      }
    }
  }

  // `depth` already includes this array, so elements are read with the same number.
  bool read_array(Json& out, std::size_t depth) {
    if (depth > options_.max_depth) return fail_too_deep();
    ++pos_;
    out = Json::array();
    skip_ws();
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing a list");
    if (text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    for (std::size_t index = 0;; ++index) {
      Json element;
      std::size_t outer = enter(index);
      if (!read_value(element, depth)) return false;
      restore(outer);
      out.push_back(std::move(element));
      skip_ws();
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing a list");
      if (text_[pos_] == ',') {
        ++pos_;
        skip_ws();
        // Only a bracket right after the comma is reported here. If the text ends after the comma,
        // the next `read_value` reports the end instead.
        if (pos_ < text_.size() && text_[pos_] == ']') return fail("trailing comma");
        continue;
      }
      if (text_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  // `depth` already includes this object. Members keep the order of the text, and each key is
  // checked for duplicates before its value is parsed.
  bool read_object(Json& out, std::size_t depth) {
    if (depth > options_.max_depth) return fail_too_deep();
    ++pos_;
    out = Json::object();
    // Holds the keys of this object alone, so a nested object may reuse a name from an outer one.
    std::set<std::string> seen;
    skip_ws();
    if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
    if (text_[pos_] == '}') {
      record_object_end();
      ++pos_;
      return true;
    }
    for (;;) {
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
      if (text_[pos_] != '"') return fail("key must be a string");
      std::string key;
      if (!read_string(key)) return false;
      // Remembered because `pos_` moves past the colon before the duplicate check. In
      // `{"a":1,"a":2}` it is 10 for the second key, so the error points to that key's closing
      // quote at column 10.
      std::size_t key_end = pos_;
      skip_ws();
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
      if (text_[pos_] != ':') return fail("expected `:`");
      ++pos_;
      bool duplicate = !seen.insert(key).second;
      // Refused where the key stands, before its value is read.
      if (duplicate && options_.reject_duplicate_keys) {
        return fail_here(fmt::format("duplicate field `{}`", key), key_end);
      }
      skip_ws();
      Json value;
      // The pointer must be extended before the value is read, since `read_value` records the
      // start under it. The key is still needed afterwards, so it is moved only at insertion.
      std::size_t outer = enter(std::string_view(key));
      if (!read_value(value, depth)) return false;
      restore(outer);
      if (duplicate) {
        // Replaces the value in place, so the key keeps its first position: `{"a":1,"b":2,"a":3}`
        // becomes `a` 3, then `b` 2.
        out[key] = std::move(value);  // last one wins
      } else {
        out.emplace(std::move(key), std::move(value));
      }
      skip_ws();
      if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
      if (text_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') return fail("trailing comma");
        continue;
      }
      if (text_[pos_] == '}') {
        record_object_end();
        ++pos_;
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  std::string_view text_;
  // A reference, so the options must outlive the reader. `parse_json` meets this by holding them
  // as its own parameter for the whole read.
  const JsonReadOptions& options_;
  std::size_t pos_ = 0;
  JsonError error_;
  std::string pointer_;                  // of the value being read, kept only with positions
  std::vector<std::size_t> line_starts_;  // offsets where lines begin, only with positions
};

// Sorts at every level by recursing into members and elements, so its stack use grows with the
// nesting of the value. Arrays keep their element order.
Json sorted_copy(const Json& value) {
  if (value.is_object()) {
    // Holds pointers so that each member is copied once, into the result. They stay valid because
    // `value` is not changed meanwhile.
    std::map<std::string, const Json*> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace(it.key(), &it.value());
    Json out = Json::object();
    for (auto& [k, v] : members) out.emplace(k, sorted_copy(*v));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(sorted_copy(v));
    return out;
  }
  return value;
}

}  // namespace

JsonPosition JsonPositions::start_of(std::string_view pointer) const {
  // The map's transparent comparator allows a lookup by `string_view` without building a string.
  auto it = value_starts.find(pointer);
  return it == value_starts.end() ? JsonPosition{} : it->second;
}

JsonPosition JsonPositions::end_of(std::string_view pointer) const {
  auto it = object_ends.find(pointer);
  return it == object_ends.end() ? JsonPosition{} : it->second;
}

// Escapes in a single pass, so the tilde of an inserted escape is not escaped again. Key `a/b~c`
// under `/x` gives `/x/a~1b~0c`, and a slash inside a key cannot be mistaken for a level.
std::string JsonPositions::member(std::string_view parent, std::string_view key) {
  std::string out(parent);
  out.push_back('/');
  for (char ch : key) {
    if (ch == '~') {
      out += "~0";
    } else if (ch == '/') {
      out += "~1";
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string JsonPositions::element(std::string_view parent, std::size_t index) {
  return fmt::format("{}/{}", parent, index);
}

std::string describe_json_position(JsonPosition position) {
  return fmt::format(" at line {} column {}", position.line, position.column);
}

std::expected<Json, JsonError> parse_json(std::string_view text, JsonReadOptions options) {
  return Reader(text, options).read_document();
}

std::size_t json_depth(const Json& value) {
  std::size_t deepest = 0;
  // An explicit stack pairs each value with the number of containers around it. For `[[1],2]` the
  // root sets the depth to 1, the inner array has one container above it and raises it to 2, and
  // the scalars are skipped.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [current, above] = pending.back();
    pending.pop_back();
    if (!current->is_structured()) continue;
    deepest = std::max(deepest, above + 1);
    for (const auto& element : *current) pending.emplace_back(&element, above + 1);
  }
  return deepest;
}

// An indent of -1 means one line, and `false` leaves non-ASCII characters unescaped. The `replace`
// handler matters because the library's default throws on invalid UTF-8.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_json_pretty(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json_sorted(const Json& value, int indent) {
  return sorted_copy(value).dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Goes through text: `to_chars` writes the shortest digits that identify the float, and these are
// read back as a double. A plain cast would expose the float's rounding error in the output. NaN
// and infinity become null, as JSON has no form for them.
Json json_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  // The shortest form of a float is far below 64 characters, so the result code needs no check.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  double d = 0;
  std::from_chars(buf, p, d);
  return d;
}

// Keeps the exact binary value, unlike `json_f32`, so the extra digits show when it is written.
Json json_f32_widened(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      double d = value.get<double>();
      // Whole floats get one decimal so that 5.0 does not read like the integer 5. From 1e16 on,
      // the default format switches to an exponent, which already looks like a float.
      if (d == std::floor(d) && std::abs(d) < 1e16) return fmt::format("floating point `{:.1f}`", d);
      return fmt::format("floating point `{}`", d);
    }
    case Json::value_t::string:
      // Dumping the string adds the quotes and escapes control characters, which keeps the
      // description on one line.
      return fmt::format("string {}", value.dump(-1, ' ', false, Json::error_handler_t::replace));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace velmora::core
