#include "core/free_memory.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmora::core {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Allocates `bytes`, writes them and frees them; the volatile pointer keeps the compiler
// from leaving the allocation out.
void write_and_free(std::size_t bytes) {
  static void* volatile block;
  block = std::malloc(bytes);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, bytes);
  std::free(block);
}

// Each test runs in a process of its own, so the limits glibc starts with hold until a
// test moves them.
TEST(AllocatorLimits, FreedLargeBlocksNoLongerRaiseThem) {
  // A mapped block of 6 MiB freed: glibc would now map only blocks larger than that and
  // keep up to 12 MiB free at an arena's top. The limits are fixed after the fact, and
  // the same free afterwards no longer moves them.
  write_and_free(6 * kMiB);
  keep_allocator_limits();
  write_and_free(6 * kMiB);

  // A block of 1 MiB is mapped on its own, and unmapped when freed.
  const std::size_t mapped = mallinfo2().hblkhd;
  void* block = std::malloc(kMiB);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(mallinfo2().hblkhd, mapped + kMiB);
  std::free(block);
  EXPECT_EQ(mallinfo2().hblkhd, mapped);

  // 4 MiB of blocks under the mapping limit, freed: the arena gives the free space at
  // its top back (glibc keeps 128 KiB of padding). The blocks take the free space the
  // arena already has at its top first (what the program's start left there), then grow it.
  std::vector<void*> blocks;
  blocks.reserve(64);
  const std::size_t arena = mallinfo2().arena;
  const std::size_t top_free = mallinfo2().keepcost;
  for (int i = 0; i < 64; ++i) {
    blocks.push_back(std::malloc(64 * 1024));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 1, 64 * 1024);
  }
  EXPECT_GE(mallinfo2().arena + top_free, arena + 4 * kMiB);
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) std::free(*it);
  EXPECT_LT(mallinfo2().arena, arena + kMiB / 2);
}

}  // namespace
}  // namespace velmora::core
