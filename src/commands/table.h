// The command table: every named command of the program, filled at start-up by each
// subsystem's `register_commands(CommandTable&)` and fixed before the first call.
//
// Registering a command:
//
//   void register_commands(commands::CommandTable& table) {
//     using namespace commands;
//     table.task("api_get_meeting",
//                [](const std::string& meeting_id, std::shared_ptr<AppState> state)
//                    -> std::expected<MeetingDetails, std::string> { ... },
//                arg<std::string>("meetingId"), state<AppState>("state", "AppState"));
//   }
//
// - `task` rows run on the runtime (the dispatcher returns at once); `immediate` rows run
//   on the delivering thread and must be quick.
// - The declarations after the handler (args.h) are read in the order given, which is
//   also the order of the handler's parameters: list `state<...>` first for commands
//   that read their state before their arguments, last for those that read it after.
//   The first failure becomes the answer and the handler does not run.
// - The handler returns a value, `std::expected<value, std::string>`, or void. A value
//   becomes JSON through `core::Json(value)` (define `to_json(core::Json&, const T&)`
//   for records, fields in declaration order); `std::optional` empty and void give
//   null; `JsonText` passes through as written; `Bytes` is a bytes answer (the page gets
//   a `Uint8Array`). An error string is the page's error.
// - A handler that throws answers "Command {name} failed: {what}"; nothing else stops.
// - Events: take `app_handle()` and call `app.events->emit(name, payload)` or
//   `emit_to(window, name, payload)`; long work reports progress through events.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/args.h"
#include "commands/request.h"

namespace velmora::commands {

enum class RunMode { Task, Immediate };

struct CommandRow {
  std::string name;
  RunMode mode = RunMode::Task;
  std::vector<ArgInfo> args;  // in reading order
  // Reads the arguments in order and runs the handler; the answer of the call. May throw
  // what the handler throws.
  std::function<Answer(const DecodeContext&)> run;
};

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A success value as an answer; a value that cannot be written as JSON answers the
// writer's message as an error.
template <class V>
Answer value_answer(V&& value) {
  using T = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<T, JsonText>) {
    return Answer::success_text(std::forward<V>(value));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return Answer::success_bytes(std::forward<V>(value));
  } else if constexpr (std::is_same_v<T, core::Json>) {
    return Answer::success(std::forward<V>(value));
  } else if constexpr (is_optional<T>::value) {
    if (!value) return Answer::success(nullptr);
    return value_answer(std::move(*value));
  } else {
    try {
      core::Json json = std::forward<V>(value);
      return Answer::success(std::move(json));
    } catch (const std::exception& e) {
      return Answer::error(e.what());
    }
  }
}

template <class R>
Answer result_answer(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (is_expected<T>::value) {
    if (!result) return Answer::error(std::string(std::move(result.error())));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Answer::success(nullptr);
    } else {
      return value_answer(std::move(*result));
    }
  } else {
    return value_answer(std::forward<R>(result));
  }
}

template <class F, class... D>
std::function<Answer(const DecodeContext&)> make_runner(F handler, std::tuple<D...> decls) {
  return [handler = std::move(handler), decls = std::move(decls)](const DecodeContext& ctx) -> Answer {
    [[maybe_unused]] std::tuple<std::optional<typename D::value_type>...> values;
    std::string error;
    bool decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto read = [&](const auto& decl, auto& slot) {
        auto value = decl.decode(ctx);
        if (!value) {
          error = std::move(value.error());
          return false;
        }
        slot.emplace(std::move(*value));
        return true;
      };
      (void)read;  // unused when the command takes no arguments
      return (read(std::get<I>(decls), std::get<I>(values)) && ...);
    }(std::index_sequence_for<D...>{});
    if (!decoded) return Answer::error(std::move(error));
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> Answer {
      using R = std::invoke_result_t<const F&, typename D::value_type...>;
      if constexpr (std::is_void_v<R>) {
        std::invoke(handler, std::move(*std::get<I>(values))...);
        return Answer::success(nullptr);
      } else {
        return result_answer(std::invoke(handler, std::move(*std::get<I>(values))...));
      }
    }(std::index_sequence_for<D...>{});
  };
}

}  // namespace detail

class CommandTable {
 public:
  // A command that runs as a task on the runtime. A name registered twice throws
  // std::logic_error (a programming fault found at start-up).
  template <class F, class... D>
  void task(std::string name, F handler, D... decls) {
    add(make_row(std::move(name), RunMode::Task, std::move(handler), std::move(decls)...));
  }

  // A command answered on the delivering thread before the dispatcher returns.
  template <class F, class... D>
  void immediate(std::string name, F handler, D... decls) {
    add(make_row(std::move(name), RunMode::Immediate, std::move(handler), std::move(decls)...));
  }

  // The row named exactly `name` (bytes compared, no folding or trimming), or null.
  const CommandRow* find(std::string_view name) const;
  // Every row, ordered by name.
  std::vector<const CommandRow*> rows() const;
  std::size_t size() const { return rows_.size(); }

 private:
  template <class F, class... D>
  static CommandRow make_row(std::string name, RunMode mode, F handler, D... decls) {
    static_assert(std::is_invocable_v<const F&, typename D::value_type...>,
                  "the handler's parameters must match the declared arguments, in order");
    CommandRow row;
    row.name = std::move(name);
    row.mode = mode;
    row.args = {decls.info()...};
    row.run = detail::make_runner(std::move(handler), std::tuple<D...>(std::move(decls)...));
    return row;
  }
  void add(CommandRow row);

  std::map<std::string, CommandRow, std::less<>> rows_;
};

}  // namespace velmora::commands
