/*
 * Finds the ONNX Runtime shared library, loads it and copies its C function table into a typed
 * one. `LibrarySearch` gathers the places to look, `load_library` picks one, `Library::open` loads
 * the file, and `bind` accepts it only if the version and every listed function are right.
 * `shared_library` keeps the first success for the whole process. Later calls into the library
 * report failure as a status object, which `check` and `take_error` turn into an `Error`.
 */
#include "onnxruntime/library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/executable.h"
#include "core/log.h"

namespace velmora::onnxruntime {

namespace {

constexpr const char* kLibraryLogTarget = "app_lib::onnxruntime";

// Every slot we read, with its member of abi::Api.
#define VELMORA_ORT_SLOTS(X)                                                                              \
  X(GetErrorCode) X(GetErrorMessage) X(CreateEnv) X(CreateEnvWithCustomLogger) X(CreateSession)            \
  X(CreateSessionFromArray) X(Run) X(CreateSessionOptions) X(SetSessionExecutionMode) X(EnableCpuMemArena) \
  X(DisableCpuMemArena) X(SetSessionLogSeverityLevel) X(SetSessionGraphOptimizationLevel)                  \
  X(SetIntraOpNumThreads) X(SetInterOpNumThreads) X(SessionGetInputCount) X(SessionGetOutputCount)         \
  X(SessionGetInputTypeInfo) X(SessionGetOutputTypeInfo) X(SessionGetInputName) X(SessionGetOutputName)    \
  X(CreateRunOptions) X(RunOptionsSetTerminate) X(RunOptionsUnsetTerminate) X(CreateTensorAsOrtValue)      \
  X(CreateTensorWithDataAsOrtValue) X(IsTensor) X(GetTensorMutableData) X(CastTypeInfoToTensorInfo)        \
  X(GetOnnxTypeFromTypeInfo) X(GetTensorElementType) X(GetDimensionsCount) X(GetDimensions)               \
  X(GetSymbolicDimensions) X(GetTensorShapeElementCount) X(GetTensorTypeAndShape) X(GetValueType)          \
  X(CreateMemoryInfo) X(CreateCpuMemoryInfo) X(AllocatorFree) X(GetAllocatorWithDefaultOptions)           \
  X(ReleaseEnv) X(ReleaseStatus) X(ReleaseMemoryInfo) X(ReleaseSession) X(ReleaseValue)                    \
  X(ReleaseRunOptions) X(ReleaseTypeInfo) X(ReleaseTensorTypeAndShapeInfo) X(ReleaseSessionOptions)        \
  X(SessionGetModelMetadata) X(ModelMetadataGetProducerName) X(ModelMetadataLookupCustomMetadataMap)       \
  X(ReleaseModelMetadata) X(CreateEnvWithGlobalThreadPools) X(DisablePerSessionThreads)                    \
  X(CreateThreadingOptions) X(ReleaseThreadingOptions) X(AddSessionConfigEntry)                            \
  X(SetGlobalIntraOpNumThreads) X(SetGlobalInterOpNumThreads) X(SetGlobalSpinControl)                      \
  X(UpdateEnvWithCustomLogLevel) X(GetBuildInfoString)

// Uses the overload with an error code, so a path that cannot be examined counts as no file
// instead of throwing. Symbolic links are followed.
bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// The checks run from the entry table to the version to the single functions, so that nothing is
// read through a pointer not yet tested. `origin` is used only in messages and kept as the
// library's description.
Result<std::shared_ptr<const Library>> Library::bind(const abi::OrtApiBase* base, std::string origin) {
  if (!base || !base->GetVersionString || !base->GetApi) {
    return fail(ErrorCode::LibraryUnusable, fmt::format("{} is not an ONNX Runtime library: its entry table is empty",
                                                        origin));
  }
  const char* version = base->GetVersionString();
  std::string found = version ? version : "";
  // The whole text must match, so even another patch release is refused. A null version becomes an
  // empty string and is refused here as well.
  if (found != abi::kRequiredVersion) {
    return fail(ErrorCode::WrongVersion,
                fmt::format("ONNX Runtime {} is not supported (from {}): version {} is required",
                            found.empty() ? "of unknown version" : found, origin, abi::kRequiredVersion));
  }
  const abi::OrtApi* table = base->GetApi(abi::kApiVersion);
  if (!table) {
    return fail(ErrorCode::ApiUnavailable,
                fmt::format("ONNX Runtime from {} does not offer API version {}", origin, abi::kApiVersion));
  }
  // The table is read as a plain array of pointers, and each function is picked by its slot
  // number.
  auto slots = reinterpret_cast<void* const*>(table);
  std::shared_ptr<Library> lib(new Library());
// Tests one slot for null and stores it with the type of the `api_` member of the same name.
// Because all listed slots are tested here, code elsewhere can call them without a null check. A
// function newly added to `abi::Api` must also be put in the slot list, or it is neither tested
// nor filled here.
#define VELMORA_BIND_SLOT(name)                                                                                    \
  if (!slots[abi::slot::name]) {                                                                                    \
    return fail(ErrorCode::ApiUnavailable, fmt::format("ONNX Runtime from {} lacks {} (slot {}) of API version {}", \
                                                       origin, #name, abi::slot::name, abi::kApiVersion));          \
  }                                                                                                                 \
  lib->api_.name = reinterpret_cast<decltype(lib->api_.name)>(slots[abi::slot::name]);
  VELMORA_ORT_SLOTS(VELMORA_BIND_SLOT)
#undef VELMORA_BIND_SLOT
  lib->version_ = std::move(found);
  // Moved only now, since the expanded slot checks above still name `origin` in their messages.
  lib->origin_ = std::move(origin);
  return std::shared_ptr<const Library>(std::move(lib));
}

Result<std::shared_ptr<const Library>> Library::open(const std::string& path) {
  // RTLD_LOCAL: nothing of the library's symbols leaks into the program's namespace.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Has to be read before any other loader call, which could replace the text.
    const char* why = ::dlerror();
    const std::string_view reason = why ? why : "unknown error";
    // The loader says only in its own text that its search found no file to open; the
    // same words with another name say that a library it depends on is missing.
    const bool searched = path.find('/') == std::string::npos;
    // For "libx.so", a reason starting "libx.so: cannot open shared object file" means that the
    // search found nothing. If it starts with "liby.so:", then "libx.so" was found but a library
    // it needs was not, and the result is `LibraryUnusable`. `load_library` relies on this
    // difference.
    const bool none_found = searched && reason.starts_with(path + ": cannot open shared object file");
    return fail(none_found ? ErrorCode::LibraryNotFound : ErrorCode::LibraryUnusable,
                fmt::format("Failed to load ONNX Runtime library {}: {}", path, reason));
  }
  auto entry = reinterpret_cast<abi::GetApiBaseFn>(::dlsym(handle, "OrtGetApiBase"));
  if (!entry) {
    ::dlclose(handle);
    return fail(ErrorCode::LibraryUnusable,
                fmt::format("{} is not an ONNX Runtime library: it has no OrtGetApiBase", path));
  }
  // `entry()` may return null; `bind` tests for that first.
  auto bound = bind(entry(), path);
  if (!bound) {
    // A library that was refused is left loaded: unloading a C++ runtime library that
    // may have started threads is not safe.
    return bound;
  }
  VL_DEBUG(kLibraryLogTarget, "ONNX Runtime {} loaded from {}", (*bound)->version(), path);
  return bound;
}

std::string Library::build_info() const {
  const char* s = api_.GetBuildInfoString();
  return s ? s : "";
}

// Needs a non-null status and consumes it: the caller must not use or release it afterwards.
Error Library::take_error(abi::OrtStatus* status) const {
  int code = api_.GetErrorCode(status);
  const char* message = api_.GetErrorMessage(status);
  // The message belongs to the status, so it is copied before the release below. A status with
  // code 0 would read as no error and is turned into 1, `Fail`.
  Error e{static_cast<ErrorCode>(code == 0 ? 1 : code), message ? message : ""};
  api_.ReleaseStatus(status);
  return e;
}

// A null status is how the C interface reports success.
Result<void> Library::check(abi::OrtStatus* status) const {
  if (!status) return {};
  return std::unexpected(take_error(status));
}

LibrarySearch LibrarySearch::from_process() {
  LibrarySearch s;
  // A variable that is set but empty counts as not set.
  if (const char* v = std::getenv(kLibraryEnvOverride); v && *v) s.override_path = v;
  if (auto dir = core::executable_dir(); !dir.empty()) s.executable_dir = std::move(dir);
#ifdef VELMORA_ORT_LIBRARY_DEFAULT
  s.default_path = std::filesystem::path(VELMORA_ORT_LIBRARY_DEFAULT);
#endif
  return s;
}

// An override stands alone, so a wrong one fails instead of silently giving way to another copy.
// Otherwise the order is the program's own folder, the built-in default path if there is one, and
// last the bare library name.
std::vector<std::string> LibrarySearch::candidates() const {
  if (override_path) return {override_path->string()};
  std::vector<std::string> out;
  if (executable_dir) out.push_back((*executable_dir / kLibrarySoname).string());
  if (default_path) out.push_back(default_path->string());
  out.push_back(kLibrarySoname);
  return out;
}

Result<std::shared_ptr<const Library>> load_library(const LibrarySearch& search) {
  auto candidates = search.candidates();
  if (search.override_path) {
    if (!is_file(*search.override_path)) {
      return fail(ErrorCode::LibraryNotFound,
                  fmt::format("ONNX Runtime library not found: {} (named by {}) is not a file",
                              search.override_path->string(), kLibraryEnvOverride));
    }
    return Library::open(candidates.front());
  }
  for (const auto& candidate : candidates) {
    // The bare name is no path to test: `is_file` would look for it in the working directory. It
    // is left to the loader's search below.
    if (candidate == kLibrarySoname) break;
    // The first file that exists decides. If it does not load or has the wrong version, that error
    // is returned and no later candidate is tried.
    if (is_file(candidate)) return Library::open(candidate);
  }
  // Last resort: the dynamic loader's own search (LD_LIBRARY_PATH, system folders).
  auto by_soname = Library::open(kLibrarySoname);
  // Only a search that found nothing goes on to the message listing all the places. A library that
  // was found but refused keeps its own, more exact error.
  if (by_soname || by_soname.error().code != ErrorCode::LibraryNotFound) return by_soname;
  std::string looked;
  for (const auto& c : candidates) {
    if (!looked.empty()) looked += ", ";
    looked += c;
  }
  return fail(ErrorCode::LibraryNotFound,
              fmt::format("ONNX Runtime library not found (looked for {}); install it with scripts/setup.sh or set "
                          "{} to its path",
                          looked, kLibraryEnvOverride));
}

Result<std::shared_ptr<const Library>> shared_library() {
  static std::mutex mutex;
  static std::shared_ptr<const Library> loaded;
  // Held while loading, so simultaneous first callers load the library once and share the result.
  std::lock_guard lock(mutex);
  if (loaded) return loaded;
  auto result = load_library(LibrarySearch::from_process());
  // Only a success is kept. After a failure the next call reads the environment and searches
  // again.
  if (result) loaded = *result;
  return result;
}

}  // namespace velmora::onnxruntime
