/*
 * Creates inference sessions from a file or from memory, describes their inputs and outputs, runs
 * them and reads model metadata. Each call reaches the library's function table through the
 * session's environment, and a non-null status becomes the returned error. Small scope guards hand
 * strings and metadata back to the library on every return path, so early returns need no cleanup
 * of their own. Both ways of creating a session end in the same private constructor, which takes
 * over the environment and the raw handle. The vector-returning `run` builds empty outputs and
 * delegates to the span version.
 */
#include "onnxruntime/session.h"

#include <array>

#include <fmt/format.h>

namespace velmora::onnxruntime {

namespace {

// Frees a string that the library allocated with its default allocator.
struct LibraryString {
  // Both pointers are borrowed and must outlive this object, because the destructor uses them.
  const abi::Api* api;
  abi::OrtAllocator* allocator;
  // Its address serves as the out-parameter of the library call; while it stays null the
  // destructor has nothing to free.
  char* text = nullptr;
  ~LibraryString() {
    if (text) api->AllocatorFree(allocator, text);
  }
  std::string str() const { return text ? std::string(text) : std::string(); }
};

// The allocator is owned by the library, so it is returned as a bare pointer with no guard.
Result<abi::OrtAllocator*> default_allocator(const Library& library) {
  abi::OrtAllocator* allocator = nullptr;
  if (auto st = library.api().GetAllocatorWithDefaultOptions(&allocator)) {
    return std::unexpected(library.take_error(st));
  }
  return allocator;
}

// Releases the metadata at the end of the scope. Strings declared after it are freed first, since
// locals are destroyed in reverse order.
struct ModelMetadataHandle {
  const abi::Api* api;
  abi::OrtModelMetadata* p = nullptr;
  ~ModelMetadataHandle() {
    if (p) api->ReleaseModelMetadata(p);
  }
};

// Small pointer arrays live on the stack; runs with many values use the heap.
template <class T>
class PointerArray {
 public:
  // Sixteen pointers still fit on the stack; the seventeenth moves the whole array to the heap,
  // where `resize` sets the entries to null just as `stack_{}` does.
  explicit PointerArray(std::size_t n) : size_(n) {
    if (n > stack_.size()) heap_.resize(n);
  }
  // Chosen anew on each call with the constructor's test, so no stored pointer can go stale if the
  // object is copied or moved.
  T* data() { return size_ > stack_.size() ? heap_.data() : stack_.data(); }
  T& operator[](std::size_t i) { return data()[i]; }

 private:
  std::size_t size_;
  std::array<T, 16> stack_{};
  std::vector<T> heap_;
};

}  // namespace

Result<Session> Session::from_file(std::shared_ptr<const Environment> env, const std::filesystem::path& path,
                                   const SessionOptions& options) {
  // The reference stays usable up to the final `std::move(env)`, which hands the shared ownership
  // over to the new session.
  const auto& library = env->library();
  abi::OrtSession* p = nullptr;
  if (auto st = library.api().CreateSession(env->get(), path.c_str(), options.get(), &p)) {
    return std::unexpected(library.take_error(st));
  }
  return Session(std::move(env), p);
}

Result<Session> Session::from_memory(std::shared_ptr<const Environment> env, std::span<const std::byte> model,
                                     const SessionOptions& options) {
  const auto& library = env->library();
  abi::OrtSession* p = nullptr;
  if (auto st = library.api().CreateSessionFromArray(env->get(), model.data(), model.size(), options.get(), &p)) {
    return std::unexpected(library.take_error(st));
  }
  return Session(std::move(env), p);
}

// Serves `inputs` and `outputs` with one loop; the flag only selects which of two parallel
// functions is called. The first failure ends the loop and discards the items collected so far.
Result<std::vector<IoInfo>> Session::io_info(bool want_inputs) const {
  const auto& library = env_->library();
  const auto& api = library.api();
  auto allocator = default_allocator(library);
  if (!allocator) return std::unexpected(allocator.error());
  std::size_t count = 0;
  if (auto st = want_inputs ? api.SessionGetInputCount(get(), &count) : api.SessionGetOutputCount(get(), &count)) {
    return std::unexpected(library.take_error(st));
  }
  std::vector<IoInfo> out;
  for (std::size_t i = 0; i < count; ++i) {
    IoInfo item;
    // Declared inside the loop so that each name is freed before the next is fetched; `str()`
    // makes the copy that is kept.
    LibraryString name{&api, *allocator};
    if (auto st = want_inputs ? api.SessionGetInputName(get(), i, *allocator, &name.text)
                              : api.SessionGetOutputName(get(), i, *allocator, &name.text)) {
      return std::unexpected(library.take_error(st));
    }
    item.name = name.str();
    abi::OrtTypeInfo* type_info = nullptr;
    if (auto st = want_inputs ? api.SessionGetInputTypeInfo(get(), i, &type_info)
                              : api.SessionGetOutputTypeInfo(get(), i, &type_info)) {
      return std::unexpected(library.take_error(st));
    }
    // The guard has to outlive the use of `tensor` below, which points into this type info; both
    // end with the iteration.
    std::unique_ptr<abi::OrtTypeInfo, void (*)(abi::OrtTypeInfo*)> guard(type_info, api.ReleaseTypeInfo);
    int type = 0;
    if (auto st = api.GetOnnxTypeFromTypeInfo(type_info, &type)) return std::unexpected(library.take_error(st));
    item.type = static_cast<abi::OnnxType>(type);
    if (item.type == abi::kTypeTensor) {
      const abi::OrtTensorTypeAndShapeInfo* tensor = nullptr;
      if (auto st = api.CastTypeInfoToTensorInfo(type_info, &tensor)) return std::unexpected(library.take_error(st));
      if (tensor) {
        auto info = read_tensor_info(library, tensor);
        if (!info) return std::unexpected(info.error());
        item.tensor = std::move(*info);
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<IoInfo>> Session::inputs() const { return io_info(true); }
Result<std::vector<IoInfo>> Session::outputs() const { return io_info(false); }

Result<void> Session::run(const RunOptions* options, std::span<const char* const> input_names,
                          std::span<const Value* const> inputs, std::span<const char* const> output_names,
                          std::span<Value> outputs) {
  const auto& library = env_->library();
  // The library gets one count for the inputs and one for the outputs, so unequal spans would make
  // it read past the shorter array.
  if (input_names.size() != inputs.size() || output_names.size() != outputs.size()) {
    return fail(ErrorCode::InvalidArgument, "names and values of a run differ in number");
  }
  PointerArray<const abi::OrtValue*> in(inputs.size());
  // Each input pointer is dereferenced here and must not be null.
  for (std::size_t i = 0; i < inputs.size(); ++i) in[i] = inputs[i]->get();
  PointerArray<abi::OrtValue*> out(outputs.size());
  // An empty output contributes a null handle, which asks for allocation; a filled one passes its
  // own handle to be written in place.
  for (std::size_t i = 0; i < outputs.size(); ++i) out[i] = outputs[i].get();
  if (auto st = library.api().Run(get(), options ? options->get() : nullptr, input_names.data(), in.data(),
                                  inputs.size(), output_names.data(), output_names.size(), out.data())) {
    return std::unexpected(library.take_error(st));
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Only empty outputs take ownership of the new handle. A filled one already owns the handle in
    // `out[i]`; wrapping it again would release it twice.
    if (outputs[i].empty()) outputs[i] = Value(library, out[i]);
  }
  return {};
}

Result<std::vector<Value>> Session::run(const RunOptions* options, std::span<const char* const> input_names,
                                        std::span<const Value* const> inputs,
                                        std::span<const char* const> output_names) {
  // One empty Value for each name, so the sizes agree and the library allocates all results.
  std::vector<Value> outputs(output_names.size());
  if (auto r = run(options, input_names, inputs, output_names, outputs); !r) return std::unexpected(r.error());
  return outputs;
}

Result<std::string> Session::producer_name() const {
  const auto& library = env_->library();
  const auto& api = library.api();
  auto allocator = default_allocator(library);
  if (!allocator) return std::unexpected(allocator.error());
  ModelMetadataHandle meta{&api};
  if (auto st = api.SessionGetModelMetadata(get(), &meta.p)) return std::unexpected(library.take_error(st));
  LibraryString name{&api, *allocator};
  if (auto st = api.ModelMetadataGetProducerName(meta.p, *allocator, &name.text)) {
    return std::unexpected(library.take_error(st));
  }
  return name.str();
}

Result<std::optional<std::string>> Session::metadata(const std::string& key) const {
  const auto& library = env_->library();
  const auto& api = library.api();
  auto allocator = default_allocator(library);
  if (!allocator) return std::unexpected(allocator.error());
  ModelMetadataHandle meta{&api};
  if (auto st = api.SessionGetModelMetadata(get(), &meta.p)) return std::unexpected(library.take_error(st));
  LibraryString value{&api, *allocator};
  if (auto st = api.ModelMetadataLookupCustomMetadataMap(meta.p, *allocator, key.c_str(), &value.text)) {
    return std::unexpected(library.take_error(st));
  }
  // Keeps an absent key apart from an entry with empty text, which `str()` would both turn into
  // "".
  if (!value.text) return std::optional<std::string>();
  return std::optional<std::string>(value.str());
}

}  // namespace velmora::onnxruntime
