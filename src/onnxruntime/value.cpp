/*
 * Wraps the library's tensors: creates them over memory of the caller, owns and releases their
 * handles, and reports element type, shape and data. `data_of` is the checked way to the buffer:
 * it confirms that the value is a tensor, then compares the element type from `tensor_info`, and
 * only then asks for the pointer. `read_tensor_info` does the shape reading for live values and
 * also for the declared inputs and outputs of a session.
 */
#include "onnxruntime/value.h"

#include <fmt/format.h>

namespace velmora::onnxruntime {

const char* element_type_name(int type) {
  switch (type) {
    case abi::kElementFloat: return "float";
    case abi::kElementUint8: return "uint8";
    case abi::kElementInt8: return "int8";
    case abi::kElementUint16: return "uint16";
    case abi::kElementInt16: return "int16";
    case abi::kElementInt32: return "int32";
    case abi::kElementInt64: return "int64";
    case abi::kElementString: return "string";
    case abi::kElementBool: return "bool";
    case abi::kElementFloat16: return "float16";
    case abi::kElementDouble: return "double";
    case abi::kElementUint32: return "uint32";
    case abi::kElementUint64: return "uint64";
    default: return "other";
  }
}

Result<MemoryInfo> MemoryInfo::cpu(const Library& library) {
  abi::OrtMemoryInfo* p = nullptr;
  if (auto st = library.api().CreateCpuMemoryInfo(abi::kAllocatorArena, abi::kMemDefault, &p)) {
    return std::unexpected(library.take_error(st));
  }
  return MemoryInfo(library, p);
}

Value& Value::operator=(Value&& other) noexcept {
  // Without this test, assigning a value to itself would release the handle it is meant to keep.
  if (this != &other) {
    // Must come before `library_` is overwritten, because the old handle is released through the
    // library that made it.
    reset();
    library_ = other.library_;
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

void Value::reset() {
  // The member is cleared as the handle is passed on, so a second `reset` does nothing.
  if (value_) library_->api().ReleaseValue(std::exchange(value_, nullptr));
}

// Compares the shape with the buffer before the library sees either. Shape {2, 3} needs 2 * 3 = 6
// elements, an empty shape is a scalar and needs 1, and a zero dimension needs 0. The memory is
// wrapped, not copied, so it must outlive the returned value.
Result<Value> Value::borrow_raw(const Library& library, const MemoryInfo& memory, void* data, std::size_t bytes,
                                std::size_t elements, std::span<const std::int64_t> shape, abi::ElementType type) {
  std::size_t expected = 1;
  for (auto d : shape) {
    if (d < 0) return fail(ErrorCode::InvalidArgument, "tensor shape has a negative dimension");
    expected *= static_cast<std::size_t>(d);
  }
  if (expected != elements) {
    return fail(ErrorCode::InvalidArgument,
                fmt::format("tensor buffer holds {} elements, its shape needs {}", elements, expected));
  }
  abi::OrtValue* v = nullptr;
  if (auto st = library.api().CreateTensorWithDataAsOrtValue(memory.get(), data, bytes,
                                                             shape.empty() ? nullptr : shape.data(), shape.size(),
                                                             type, &v)) {
    return std::unexpected(library.take_error(st));
  }
  return Value(library, v);
}

Result<bool> Value::is_tensor() const {
  // An empty value is simply not a tensor, with no error; `data_of` then reports it as
  // WrongTensor.
  if (!value_) return false;
  int out = 0;
  if (auto st = library_->api().IsTensor(value_, &out)) return std::unexpected(library_->take_error(st));
  return out != 0;
}

// Only reads `info` and never releases it, since one caller owns it and the other borrows it from
// a type info.
Result<TensorInfo> read_tensor_info(const Library& library, const abi::OrtTensorTypeAndShapeInfo* info) {
  const auto& api = library.api();
  TensorInfo out;
  int type = 0;
  if (auto st = api.GetTensorElementType(info, &type)) return std::unexpected(library.take_error(st));
  out.element_type = static_cast<abi::ElementType>(type);
  std::size_t rank = 0;
  if (auto st = api.GetDimensionsCount(info, &rank)) return std::unexpected(library.take_error(st));
  out.dims.resize(rank);
  if (rank > 0) {
    if (auto st = api.GetDimensions(info, out.dims.data(), rank)) return std::unexpected(library.take_error(st));
    std::vector<const char*> names(rank, nullptr);
    if (auto st = api.GetSymbolicDimensions(info, names.data(), rank)) {
      return std::unexpected(library.take_error(st));
    }
    // The names are copied because they belong to `info`; a null one becomes an empty string, so
    // the list keeps one entry per dimension.
    for (const char* n : names) out.symbolic_dims.emplace_back(n ? n : "");
  }
  bool fixed = true;
  // A negative dimension has no fixed size, so there is no total to ask for: {-1, 80} skips the
  // count, while {2, 80} gets 160. A scalar has no dimensions, counts as fixed and gets 1.
  for (auto d : out.dims) fixed = fixed && d >= 0;
  if (fixed) {
    if (auto st = api.GetTensorShapeElementCount(info, &out.element_count)) {
      return std::unexpected(library.take_error(st));
    }
  }
  return out;
}

Result<TensorInfo> Value::tensor_info() const {
  if (!value_) return fail(ErrorCode::WrongTensor, "the value is empty");
  abi::OrtTensorTypeAndShapeInfo* info = nullptr;
  if (auto st = library_->api().GetTensorTypeAndShape(value_, &info)) {
    return std::unexpected(library_->take_error(st));
  }
  // The result is held, not returned at once, so that the info is released after success and
  // failure alike.
  auto out = read_tensor_info(*library_, info);
  library_->api().ReleaseTensorTypeAndShapeInfo(info);
  return out;
}

Result<std::pair<void*, std::size_t>> Value::data_of(abi::ElementType wanted) {
  auto tensor = is_tensor();
  if (!tensor) return std::unexpected(tensor.error());
  if (!*tensor) return fail(ErrorCode::WrongTensor, "the value is not a tensor");
  auto info = tensor_info();
  if (!info) return std::unexpected(info.error());
  if (info->element_type != wanted) {
    return fail(ErrorCode::WrongTensor, fmt::format("the tensor holds {} elements, not {}",
                                                    element_type_name(info->element_type), element_type_name(wanted)));
  }
  void* data = nullptr;
  if (auto st = library_->api().GetTensorMutableData(value_, &data)) {
    return std::unexpected(library_->take_error(st));
  }
  // The second member counts elements, not bytes, and the pointer is valid only while this value
  // keeps its handle.
  return std::pair<void*, std::size_t>(data, info->element_count);
}

}  // namespace velmora::onnxruntime
