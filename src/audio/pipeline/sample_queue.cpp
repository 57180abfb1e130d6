/*
 * Stores samples in a ring where head_ is the index of the oldest sample and size_ the number
 * held. Each copy in or out therefore has at most two runs, one up to the end of the storage and
 * one from its start.
 */
#include "audio/pipeline/sample_queue.h"

#include <algorithm>

namespace velmora::audio {

SampleQueue::SampleQueue(std::size_t capacity) : storage_(capacity) {}

void SampleQueue::grow(std::size_t needed) {
  // At least doubling keeps repeated appends cheap; needed wins when it is larger, as it is from a
  // capacity of 0.
  std::vector<float> bigger(std::max(needed, storage_.size() * 2));
  std::vector<float> tmp;
  tmp.reserve(size_);
  // pop_front_into takes size_ down to 0, so the count is saved and restored after the swap.
  const std::size_t n = size_;
  pop_front_into(n, tmp);
  std::copy(tmp.begin(), tmp.end(), bigger.begin());
  storage_.swap(bigger);
  head_ = 0;
  size_ = n;
}

void SampleQueue::push_back(std::span<const float> samples) {
  // Also keeps a queue of capacity 0 from reaching the modulo below.
  if (samples.empty()) return;
  if (size_ + samples.size() > storage_.size()) grow(size_ + samples.size());
  const std::size_t cap = storage_.size();
  std::size_t tail = (head_ + size_) % cap;
  // For example, with capacity 10, head 6 and size 2, five new samples start at 8: two fill the
  // end and three go to index 0 onwards.
  const std::size_t first = std::min(samples.size(), cap - tail);
  std::copy_n(samples.begin(), first, storage_.begin() + static_cast<std::ptrdiff_t>(tail));
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end(), storage_.begin());
  size_ += samples.size();
}

std::size_t SampleQueue::pop_front_into(std::size_t count, std::vector<float>& out) {
  const std::size_t n = std::min(count, size_);
  if (n == 0) return 0;
  const std::size_t cap = storage_.size();
  const std::size_t first = std::min(n, cap - head_);
  out.insert(out.end(), storage_.begin() + static_cast<std::ptrdiff_t>(head_),
             storage_.begin() + static_cast<std::ptrdiff_t>(head_ + first));
  out.insert(out.end(), storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(n - first));
  drop_front(n);
  return n;
}

void SampleQueue::drop_front(std::size_t count) {
  const std::size_t n = std::min(count, size_);
  if (n == 0) return;
  head_ = (head_ + n) % storage_.size();
  size_ -= n;
  if (size_ == 0) head_ = 0;
}

}  // namespace velmora::audio
