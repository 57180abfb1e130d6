// Room for long sample buffers. A recording of an hour holds hundreds of megabytes of
// samples, and touching fresh memory page by page can cost as much as decoding it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace velmora::audio {

// Reserves room for `count` samples in `samples` (without writing them) and asks the
// system to back that room with huge pages where it can. A hint only: never fails.
void reserve_samples(std::vector<float>& samples, std::size_t count);

// Samples gathered while a file is decoded, whose number is known only at the end: kept
// in blocks of a fixed size, each mapped from the system when it is needed, and joined
// once into one buffer of exactly their size, every block given back to the system as
// soon as it is copied. The memory follows what is held: the samples and at most one
// block more while gathering, and one block more again while joining, with or without a
// length that the file states (or one that is wrong). A buffer grown by doubling would
// copy everything it holds at each step and hold it twice while it does.
// Not safe for concurrent use.
class SampleBlocks {
 public:
  // Values in one block: 1 Mi (4 MiB, 65 s of 16 kHz mono).
  static constexpr std::size_t kDefaultBlockValues = std::size_t{1} << 20;

  explicit SampleBlocks(std::size_t block_values = kDefaultBlockValues);
  ~SampleBlocks();
  SampleBlocks(const SampleBlocks&) = delete;
  SampleBlocks& operator=(const SampleBlocks&) = delete;

  // Appends `values` after those held. Throws std::bad_alloc when the system gives no
  // block.
  void append(std::span<const float> values);
  std::size_t size() const { return size_; }

  // Every value held, in order, in one buffer of exactly their number; this is left
  // empty. `each` (when given) goes over each block's values once they are copied, while
  // they are still in the cache. A `stop` heard between two blocks ends the join with
  // what was joined so far (the rest given back all the same): callers that pass one look
  // at it afterwards. Throws std::bad_alloc when the buffer cannot be had.
  std::vector<float> join(const std::function<void(std::span<float>)>& each = {}, const std::stop_token& stop = {});

  // The most bytes held at once so far: the blocks mapped and, while joining, the part
  // of the joined buffer written. (What the system backs with memory: a block is mapped
  // when the first value goes into it.)
  std::size_t peak_bytes() const { return peak_bytes_; }

 private:
  struct Unmap {
    std::size_t bytes;
    void operator()(float* block) const;
  };
  using Block = std::unique_ptr<float, Unmap>;

  void note_held(std::size_t bytes);

  std::size_t block_values_;
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  std::size_t peak_bytes_ = 0;
};

}  // namespace velmora::audio
