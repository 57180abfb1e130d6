// The mount table as /proc/self/mounts writes it, read by the system's volumes: the second
// field of each line with its octal escapes decoded. The contract that the system's
// volumes share with the fake is in volumes_contract_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/disk/volumes.h"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

TEST(MountTable, DecodesEscapesAndSkipsLinesWithoutAMountPath) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<fs::path> mounts;
  };
  const Case cases[] = {
      {"the kernel's escapes, short lines skipped",
       "/dev/sda1 / ext4 rw,relatime 0 0\n"
       "server:/share /mnt/My\\040Disk nfs rw 0 0\n"
       "tmpfs /mnt/tab\\011and\\012newline\\134x tmpfs rw 0 0\n"
       "odd /mnt/not\\9an\\04escape x rw 0 0\n"
       "lonely-field\n"
       "\n",
       {"/", "/mnt/My Disk", "/mnt/tab\tand\nnewline\\x", "/mnt/not\\9an\\04escape"}},
      {"an escape past one byte stays as written", "odd /mnt/x\\777y x rw 0 0\n", {"/mnt/x\\777y"}},
      {"an escape at the end of the field", "tmpfs /mnt/end\\040 tmpfs rw 0 0\n", {"/mnt/end "}},
      {"the last line without its line feed", "/dev/sda1 / ext4 rw 0 0\ntmpfs /tmp tmpfs rw 0 0", {"/", "/tmp"}},
      {"the same path mounted twice, both in order", "a /data ext4 rw 0 0\nb /data nfs rw 0 0\n", {"/data", "/data"}},
      {"an empty table", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mount_table(c.table), c.mounts) << c.what;
}

}  // namespace
}  // namespace velmora::platform
