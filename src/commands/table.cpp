/*
 * Keeps command rows in an ordered map, whose entries stay put, so pointers handed out remain
 * valid while rows are added.
 */
#include "commands/table.h"

#include <stdexcept>

namespace velmora::commands {

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<const CommandRow*> CommandTable::rows() const {
  std::vector<const CommandRow*> out;
  out.reserve(rows_.size());
  for (const auto& [name, row] : rows_) out.push_back(&row);
  return out;
}

void CommandTable::add(CommandRow row) {
  // Copied because the row is moved into the map while its name also serves as key and error text.
  std::string name = row.name;
  if (!rows_.try_emplace(name, std::move(row)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

}  // namespace velmora::commands
