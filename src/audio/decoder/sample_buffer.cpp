#include "audio/decoder/sample_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace velmora::audio {

void reserve_samples(std::vector<float>& samples, std::size_t count) {
  samples.reserve(count);
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(samples.data());
  const std::uintptr_t end = begin + samples.capacity() * sizeof(float);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = end & ~(kHugePage - 1);
  // Only whole huge pages inside the buffer; a refusal changes nothing.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void SampleBlocks::Unmap::operator()(float* block) const { ::munmap(block, bytes); }

SampleBlocks::SampleBlocks(std::size_t block_values) : block_values_(std::max<std::size_t>(block_values, 1)) {}

SampleBlocks::~SampleBlocks() = default;

void SampleBlocks::note_held(std::size_t bytes) { peak_bytes_ = std::max(peak_bytes_, bytes); }

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// `bytes` of fresh memory mapped on its own, so that unmapping it returns its pages to the
// system at once, whatever the allocator keeps for later; on huge-page boundaries when it
// is as large as one, so that it can be backed by huge pages (touching 4 KiB pages one by
// one costs about as much as decoding into them).
float* map_block(std::size_t bytes) {
  if (bytes < kHugePageBytes) {
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    return static_cast<float*>(mapped);
  }
  const std::size_t span = bytes + kHugePageBytes;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  // The unaligned ends go back; what stays is `bytes` from `aligned`.
  if (aligned > begin) ::munmap(mapped, aligned - begin);
  const std::uintptr_t end = aligned + bytes;
  if (begin + span > end) ::munmap(reinterpret_cast<void*>(end), begin + span - end);
  ::madvise(reinterpret_cast<void*>(aligned), bytes & ~(kHugePageBytes - 1), MADV_HUGEPAGE);
  return reinterpret_cast<float*>(aligned);
}

}  // namespace

void SampleBlocks::append(std::span<const float> values) {
  const std::size_t block_bytes = block_values_ * sizeof(float);
  while (!values.empty()) {
    const std::size_t used = size_ % block_values_;
    if (used == 0 && size_ / block_values_ == blocks_.size()) {
      blocks_.emplace_back(map_block(block_bytes), Unmap{block_bytes});
      note_held(blocks_.size() * block_bytes);
    }
    const std::size_t n = std::min(values.size(), block_values_ - used);
    std::memcpy(blocks_.back().get() + used, values.data(), n * sizeof(float));
    size_ += n;
    values = values.subspan(n);
  }
}

std::vector<float> SampleBlocks::join(const std::function<void(std::span<float>)>& each, const std::stop_token& stop) {
  std::vector<float> joined;
  reserve_samples(joined, size_);
  const std::size_t block_bytes = block_values_ * sizeof(float);
  std::size_t mapped = blocks_.size();
  for (Block& block : blocks_) {
    if (stop.stop_requested()) break;
    const std::size_t n = std::min(block_values_, size_ - joined.size());
    joined.insert(joined.end(), block.get(), block.get() + n);
    if (each) each(std::span<float>(joined).last(n));
    note_held(mapped * block_bytes + joined.size() * sizeof(float));
    block.reset();
    --mapped;
  }
  blocks_.clear();
  size_ = 0;
  return joined;
}

}  // namespace velmora::audio
