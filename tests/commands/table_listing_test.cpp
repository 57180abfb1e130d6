// The command table as data: rows by name, only the page's arguments, in reading order.
#include "commands/table_listing.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::commands {
namespace {

// Fills a command table with three handlers and compares the JSON text of its listing with one
// exact string, so row order, key order and type names are all pinned. No handler is run here.
struct SomeState {};

TEST(TableListing, ListsEachRowsPageArgumentsInReadingOrder) {
  // Registered as b, a, c and expected back as a, b, c, so the listing cannot just echo
  // registration order.
  CommandTable table;
  // Five parameters, two listed arguments: the state, the app handle and the calling window are
  // not sent by the page.
  table.task(
      "b_command",
      [](std::shared_ptr<SomeState>, const std::string&, std::optional<std::int64_t>, std::reference_wrapper<core::AppHandle>,
         CallingWindow) {},
      state<SomeState>("state", "SomeState"), arg<std::string>("meetingId"), optional_arg<std::int64_t>("limit"),
      app_handle(), calling_window());
  table.immediate("a_command", [](const std::vector<std::string>&) {}, arg<std::vector<std::string>>("deviceNames"));
  table.task("c_command", [] {});
  EXPECT_EQ(describe_command_table(table).dump(),
            R"([{"name":"a_command","args":[{"key":"deviceNames","type":"list of text","optional":false}]},)"
            R"({"name":"b_command","args":[{"key":"meetingId","type":"text","optional":false},)"
            R"({"key":"limit","type":"64-bit integer","optional":true}]},)"
            R"({"name":"c_command","args":[]}])");
}

}  // namespace
}  // namespace velmora::commands
