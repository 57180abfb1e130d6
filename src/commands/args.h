// Reading a command's arguments from the page's JSON object, and the texts a page sees
// when that fails.
//
// A command declares its arguments in the order in which they are read (see table.h):
//   arg<T>("camelKey")           a required value of the page's object
//   optional_arg<T>("camelKey")  an optional value (missing or null: absent)
//   state<S>("state")            a managed state object, by type (the name is the
//                                handler's parameter name, used in the error text)
//   app_handle()                 the application handle (never fails)
//   calling_window()             the calling window (never fails)
// The first declaration that fails ends the call; the handler does not run.
//
// Value types: std::string, std::int64_t, std::int32_t, std::uint32_t, float, bool,
// core::Json (any value, null included), std::vector<T> of these, and any record type
// whose subsystem specialises `ArgType<T>` (use `read_field` / `read_optional_field`
// there so that records fail with the same texts).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/request.h"
#include "core/app_handle.h"
#include "core/json.h"

namespace velmora::commands {

// "invalid args `{key}` for command `{command}`: {cause}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);
// "command {command} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// "command {command} expected a value for key {key} but the IPC call used a bytes payload"
std::string bytes_payload_text(std::string_view command, std::string_view key);
// "state not managed for field `{field}` on command `{command}`. You must call `.manage()` before using this command"
std::string state_not_managed_text(std::string_view field, std::string_view command);
// "invalid type: {what the value is}, expected {expected}"
std::string invalid_type_text(const core::Json& value, std::string_view expected);
// "invalid value: {what the value is}, expected {expected}"
std::string invalid_value_text(const core::Json& value, std::string_view expected);
// "missing field `{field}`"
std::string missing_field_text(std::string_view field);

// How a value type is read from JSON. `name()` is the type's name in the table
// ("text", "64-bit integer", ...); `decode` fails with the reader's mismatch text.
template <class T>
struct ArgType;

template <>
struct ArgType<std::string> {
  static std::string name() { return "text"; }
  static std::expected<std::string, std::string> decode(const core::Json& v);
};
template <>
struct ArgType<bool> {
  static std::string name() { return "boolean"; }
  static std::expected<bool, std::string> decode(const core::Json& v);
};
template <>
struct ArgType<std::int64_t> {
  static std::string name() { return "64-bit integer"; }
  static std::expected<std::int64_t, std::string> decode(const core::Json& v);
};
template <>
struct ArgType<std::int32_t> {
  static std::string name() { return "32-bit integer"; }
  static std::expected<std::int32_t, std::string> decode(const core::Json& v);
};
template <>
struct ArgType<std::uint32_t> {
  static std::string name() { return "unsigned 32-bit integer"; }
  static std::expected<std::uint32_t, std::string> decode(const core::Json& v);
};
template <>
struct ArgType<float> {
  static std::string name() { return "32-bit float"; }
  static std::expected<float, std::string> decode(const core::Json& v);
};
template <>
struct ArgType<core::Json> {
  static std::string name() { return "any JSON value"; }
  static std::expected<core::Json, std::string> decode(const core::Json& v) { return v; }
};
template <class T>
struct ArgType<std::vector<T>> {
  static std::string name() { return "list of " + ArgType<T>::name(); }
  static std::expected<std::vector<T>, std::string> decode(const core::Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type_text(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
      auto item = ArgType<T>::decode(element);
      if (!item) return std::unexpected(std::move(item.error()));
      out.push_back(std::move(*item));
    }
    return out;
  }
};

// For record decoders: the value must be an object ("invalid type: ..., expected struct {type_name}").
std::expected<void, std::string> expect_record(const core::Json& value, std::string_view type_name);

// For record decoders: a required field ("missing field `{key}`" when absent).
template <class T>
std::expected<T, std::string> read_field(const core::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(missing_field_text(key));
  return ArgType<T>::decode(*it);
}

// For record decoders: an optional field (absent or null: empty).
template <class T>
std::expected<std::optional<T>, std::string> read_optional_field(const core::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  auto value = ArgType<T>::decode(*it);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// What a declaration reads from; listed by `CommandTable` for each command.
struct ArgInfo {
  enum class Source { Page, State, App, Window };
  Source source = Source::Page;
  std::string key;   // camelCase key, or the state's parameter name; empty for App/Window
  std::string type;  // "text", ..., or the state's type name
  bool optional = false;
};

// What a declaration decodes from.
struct DecodeContext {
  std::string_view command;
  const std::variant<core::Json, Bytes>& payload;
  core::AppHandle& app;
  std::string_view window;
};

namespace detail {
// The payload's value under `key`: null pointer when absent; an error text for a bytes body.
std::expected<const core::Json*, std::string> find_key(const DecodeContext& ctx, std::string_view key);
}  // namespace detail

template <class T>
struct Arg {
  using value_type = T;
  std::string key;

  std::expected<T, std::string> decode(const DecodeContext& ctx) const {
    auto found = detail::find_key(ctx, key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr) return std::unexpected(invalid_args_text(key, ctx.command, missing_key_text(ctx.command, key)));
    auto value = ArgType<T>::decode(**found);
    if (!value) return std::unexpected(invalid_args_text(key, ctx.command, value.error()));
    return std::move(*value);
  }
  ArgInfo info() const { return {ArgInfo::Source::Page, key, ArgType<T>::name(), false}; }
};

template <class T>
struct OptionalArg {
  using value_type = std::optional<T>;
  std::string key;

  std::expected<std::optional<T>, std::string> decode(const DecodeContext& ctx) const {
    auto found = detail::find_key(ctx, key);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
    auto value = ArgType<T>::decode(**found);
    if (!value) return std::unexpected(invalid_args_text(key, ctx.command, value.error()));
    return std::optional<T>(std::move(*value));
  }
  ArgInfo info() const { return {ArgInfo::Source::Page, key, ArgType<T>::name(), true}; }
};

template <class S>
struct StateArg {
  using value_type = std::shared_ptr<S>;
  std::string field;
  std::string type_name;

  std::expected<std::shared_ptr<S>, std::string> decode(const DecodeContext& ctx) const {
    auto object = ctx.app.state.template get<S>();
    if (!object) return std::unexpected(state_not_managed_text(field, ctx.command));
    return object;
  }
  ArgInfo info() const { return {ArgInfo::Source::State, field, type_name, false}; }
};

struct AppArg {
  using value_type = std::reference_wrapper<core::AppHandle>;
  std::expected<value_type, std::string> decode(const DecodeContext& ctx) const { return std::ref(ctx.app); }
  ArgInfo info() const { return {ArgInfo::Source::App, "", "application handle", false}; }
};

struct WindowArg {
  using value_type = CallingWindow;
  std::expected<CallingWindow, std::string> decode(const DecodeContext& ctx) const {
    return CallingWindow{std::string(ctx.window)};
  }
  ArgInfo info() const { return {ArgInfo::Source::Window, "", "calling window", false}; }
};

template <class T>
Arg<T> arg(std::string key) {
  return Arg<T>{std::move(key)};
}
template <class T>
OptionalArg<T> optional_arg(std::string key) {
  return OptionalArg<T>{std::move(key)};
}
// `type_name` only labels the table listing ("AppState"); the lookup is by type.
template <class S>
StateArg<S> state(std::string field = "state", std::string type_name = "") {
  return StateArg<S>{std::move(field), type_name.empty() ? std::string("managed state") : std::move(type_name)};
}
inline AppArg app_handle() { return {}; }
inline WindowArg calling_window() { return {}; }

}  // namespace velmora::commands
