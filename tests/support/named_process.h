// Programs under names of a test's choosing, for the tests of what finds processes by
// name (the process list, the meeting detector): a copy of `sleep` renamed, so that the
// kernel's process table shows that name.
#pragma once

#include <filesystem>
#include <string>

#include "platform/processes/process_list.h"
#include "support/temp_dir.h"

namespace velmora::testing {

// A copy of the system's `sleep` named `name` in `dir`, executable by its owner.
std::filesystem::path sleep_named(const TempDir& dir, const std::string& name);

// Eight hex digits, fresh for each call: a suffix that keeps a test's process names apart
// from those of tests running beside it.
std::string unique_process_suffix();

// Whether a snapshot of `list` holds a process named `name` (false when it cannot be read).
bool lists_process(platform::ProcessList& list, const std::string& name);

}  // namespace velmora::testing
