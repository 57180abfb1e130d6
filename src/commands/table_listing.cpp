/*
 * Turns the command table into JSON by walking its rows in name order and copying the name and
 * page-sent arguments of each; a command without such arguments still gets an entry, with an empty
 * list.
 */
#include "commands/table_listing.h"

namespace velmora::commands {

core::Json describe_command_table(const CommandTable& table) {
  core::Json rows = core::Json::array();
  for (const CommandRow* row : table.rows()) {
    core::Json args = core::Json::array();
    for (const ArgInfo& info : row->args) {
      if (info.source != ArgInfo::Source::Page) continue;
      core::Json arg = core::Json::object();
      arg["key"] = info.key;
      arg["type"] = info.type;
      arg["optional"] = info.optional;
      args.push_back(std::move(arg));
    }
    core::Json entry = core::Json::object();
    entry["name"] = row->name;
    entry["args"] = std::move(args);
    rows.push_back(std::move(entry));
  }
  return rows;
}

}  // namespace velmora::commands
