// Tensors passed to and returned from sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "onnxruntime/error.h"
#include "onnxruntime/library.h"

namespace velmora::onnxruntime {

// The library's element type for a C++ type.
template <class T>
struct element_type_of;
template <> struct element_type_of<float> { static constexpr abi::ElementType value = abi::kElementFloat; };
template <> struct element_type_of<double> { static constexpr abi::ElementType value = abi::kElementDouble; };
template <> struct element_type_of<std::int8_t> { static constexpr abi::ElementType value = abi::kElementInt8; };
template <> struct element_type_of<std::uint8_t> { static constexpr abi::ElementType value = abi::kElementUint8; };
template <> struct element_type_of<std::int16_t> { static constexpr abi::ElementType value = abi::kElementInt16; };
template <> struct element_type_of<std::int32_t> { static constexpr abi::ElementType value = abi::kElementInt32; };
template <> struct element_type_of<std::int64_t> { static constexpr abi::ElementType value = abi::kElementInt64; };
template <> struct element_type_of<std::uint32_t> { static constexpr abi::ElementType value = abi::kElementUint32; };
template <> struct element_type_of<std::uint64_t> { static constexpr abi::ElementType value = abi::kElementUint64; };
template <> struct element_type_of<bool> { static constexpr abi::ElementType value = abi::kElementBool; };

// "float", "int64", ... for messages.
const char* element_type_name(int type);

// Element type and shape of a tensor, as the library reports them.
struct TensorInfo {
  abi::ElementType element_type = abi::kElementUndefined;
  std::vector<std::int64_t> dims;               // -1 for a dimension that is not fixed
  std::vector<std::string> symbolic_dims;       // "" where a dimension has no name
  std::size_t element_count = 0;                // 0 when a dimension is not fixed
};

// CPU memory description for tensors over our own buffers.
class MemoryInfo {
 public:
  static Result<MemoryInfo> cpu(const Library& library);
  abi::OrtMemoryInfo* get() const { return info_.get(); }

 private:
  struct Release {
    const abi::Api* api;
    void operator()(abi::OrtMemoryInfo* p) const { api->ReleaseMemoryInfo(p); }
  };
  explicit MemoryInfo(const Library& library, abi::OrtMemoryInfo* p) : info_(p, {&library.api()}) {}
  std::unique_ptr<abi::OrtMemoryInfo, Release> info_;
};

// One value owned by us (move-only). An empty Value holds nothing; `Session::run` fills
// empty output Values and writes into non-empty ones.
class Value {
 public:
  Value() = default;
  Value(const Library& library, abi::OrtValue* value) : library_(&library), value_(value) {}
  ~Value() { reset(); }
  Value(Value&& other) noexcept : library_(other.library_), value_(std::exchange(other.value_, nullptr)) {}
  Value& operator=(Value&& other) noexcept;
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // A tensor over the caller's buffer (not copied): `data` must outlive the Value and
  // hold exactly the shape's element count. A rank-0 shape is a scalar of one element.
  template <class T>
  static Result<Value> borrow_tensor(const Library& library, const MemoryInfo& memory, std::span<T> data,
                                     std::span<const std::int64_t> shape) {
    return borrow_raw(library, memory, data.data(), data.size_bytes(), data.size(), shape,
                      element_type_of<std::remove_const_t<T>>::value);
  }

  bool empty() const { return value_ == nullptr; }
  abi::OrtValue* get() const { return value_; }
  void reset();

  Result<bool> is_tensor() const;
  Result<TensorInfo> tensor_info() const;

  // The tensor's elements; WrongTensor when it is not a tensor of T.
  template <class T>
  Result<std::span<T>> tensor_data() {
    auto raw = data_of(element_type_of<std::remove_const_t<T>>::value);
    if (!raw) return std::unexpected(raw.error());
    return std::span<T>(static_cast<T*>(raw->first), raw->second);
  }

 private:
  static Result<Value> borrow_raw(const Library& library, const MemoryInfo& memory, void* data, std::size_t bytes,
                                  std::size_t elements, std::span<const std::int64_t> shape, abi::ElementType type);
  Result<std::pair<void*, std::size_t>> data_of(abi::ElementType wanted);

  const Library* library_ = nullptr;
  abi::OrtValue* value_ = nullptr;
};

// Reads a tensor description from the library's type info (borrowed; not released).
Result<TensorInfo> read_tensor_info(const Library& library, const abi::OrtTensorTypeAndShapeInfo* info);

}  // namespace velmora::onnxruntime
