// JSON values, the strict reader and the writers.
//
// `Json` keeps the order in which members were inserted (records serialise in their
// field order). Keys are sorted only where a caller asks for it (`dump_sorted`).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::core {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that the program reads: a value's outermost
// array or object is level 1. The reader refuses deeper text by default, the command
// bridges refuse deeper arguments and the key-value stores refuse to hold deeper
// documents, so whatever the program writes it can read again.
inline constexpr std::size_t kJsonMaxDepth = 128;

struct JsonError {
  std::string message;  // complete text, e.g. "duplicate field `a` at line 1 column 13"
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, counted in bytes
  bool too_deep = false;   // the text nests deeper than the reader's `max_depth`
};

// A place in a JSON text: 1-based line, and 1-based column counted in bytes.
struct JsonPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// Where the values of a document start and where its objects close, so that checks made
// after reading (a missing field, a value of the wrong type) can say where. Values are
// named by JSON Pointer: "" is the document, "/sections/0/title" a member of an element.
struct JsonPositions {
  std::map<std::string, JsonPosition, std::less<>> value_starts;
  std::map<std::string, JsonPosition, std::less<>> object_ends;  // the closing "}"

  // Line 0 column 0 for a pointer the document does not have.
  JsonPosition start_of(std::string_view pointer) const;
  JsonPosition end_of(std::string_view pointer) const;

  // The pointer of member `key` (escaped as JSON Pointer requires) or of element `index`
  // of the value at `parent`.
  static std::string member(std::string_view parent, std::string_view key);
  static std::string element(std::string_view parent, std::size_t index);
};

// " at line L column C", the ending of the reader's own messages.
std::string describe_json_position(JsonPosition position);

struct JsonReadOptions {
  bool reject_duplicate_keys = true;
  std::size_t max_depth = kJsonMaxDepth;
  JsonPositions* positions = nullptr;  // filled while reading when given
};

// Parses exactly one JSON value (white space around it allowed). Error texts follow the
// usual reader wording: "EOF while parsing a value", "expected value", "trailing
// characters", "duplicate field `name`", "invalid escape", "control character (\\u0000-\\u001F)
// found while parsing a string", "recursion limit exceeded", "number out of range",
// "invalid unicode code point", each followed by " at line L column C".
std::expected<Json, JsonError> parse_json(std::string_view text, JsonReadOptions options = {});

// Levels of nesting of `value`: 0 for a string, number, boolean or null; an array or
// object is one level more than its deepest element (1 when it holds no array or
// object). Measures any depth without recursing.
std::size_t json_depth(const Json& value);

// Compact text; invalid UTF-8 in strings is replaced by U+FFFD, never thrown.
std::string dump_json(const Json& value);
// Indented text (2 spaces by default), same UTF-8 rule.
std::string dump_json_pretty(const Json& value, int indent = 2);
// Compact text with the members of every object sorted by key (byte order).
std::string dump_json_sorted(const Json& value, int indent = -1);

// A 32-bit float as its own shortest form: 0.95f -> 0.95.
Json json_f32(float value);
// A 32-bit float widened to 64 bits: 0.85f -> 0.8500000238418579.
Json json_f32_widened(float value);

// Short description of a value's JSON type with its value, as decoding errors name it:
// `string "abc"`, `integer 5`, `floating point 1.5`, `boolean true`, `null`, `map`, `sequence`.
std::string describe_json_value(const Json& value);

}  // namespace velmora::core
