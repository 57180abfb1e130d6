// Bytes of key material that are overwritten with zeros before their memory goes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmora::platform {

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot drop.
void secure_zero(void* data, std::size_t size);
inline void secure_zero(std::string& text) { secure_zero(text.data(), text.size()); }
inline void secure_zero(std::optional<std::string>& text) {
  if (text) secure_zero(*text);
}

// Wipes a text when the scope ends, on every path out of it. The text must outlive it
// and must not be reallocated in between (a grown copy would leave the old bytes).
template <class Text>
class ZeroOnExit {
 public:
  explicit ZeroOnExit(Text& text) : text_(text) {}
  ~ZeroOnExit() { secure_zero(text_); }
  ZeroOnExit(const ZeroOnExit&) = delete;
  ZeroOnExit& operator=(const ZeroOnExit&) = delete;

 private:
  Text& text_;
};

// A move-only byte buffer that zeroes its content when it is released or replaced.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  ~SecretBytes() { clear(); }
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  std::span<const std::uint8_t> view() const { return bytes_; }
  std::span<std::uint8_t> mutable_view() { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void clear() {
    secure_zero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace velmora::platform
