#include "llama_helper/library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/executable.h"
#include "llama_helper/helper_log.h"

namespace velmora::llama_helper {
namespace {

bool is_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// True when `dir` holds at least one CPU back end (libggml-cpu-*.so). Without one the
// library opens but can load no model.
bool has_cpu_backend(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("libggml-cpu-") && name.ends_with(".so")) return true;
  }
  return false;
}

}  // namespace

LibraryDirSearch LibraryDirSearch::from_process() {
  LibraryDirSearch s;
  if (const char* v = std::getenv(kLibraryDirEnv); v && *v) s.override_dir = v;
  if (auto dir = core::executable_dir(); !dir.empty()) s.executable_dir = std::move(dir);
#ifdef VELMORA_LLAMA_LIB_DIR_DEFAULT
  s.default_dir = std::filesystem::path(VELMORA_LLAMA_LIB_DIR_DEFAULT);
#endif
  return s;
}

std::optional<std::filesystem::path> LibraryDirSearch::choose() const {
  if (override_dir) return override_dir;
  if (executable_dir) {
    auto beside = *executable_dir / "llama";
    if (is_file(beside / abi::kLibraryFile)) return beside;
  }
  return default_dir;
}

std::expected<std::unique_ptr<LlamaLibrary>, std::string> LlamaLibrary::open(const std::filesystem::path& dir) {
  auto path = dir / abi::kLibraryFile;
  // RTLD_LOCAL: none of the library's symbols join the program's namespace. Its two
  // ggml libraries are found through its own $ORIGIN run path.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    return std::unexpected(std::string(why ? why : fmt::format("{}: cannot be opened", path.string())));
  }
  auto version_fn = reinterpret_cast<const char* (*)()>(::dlsym(handle, "llama_version"));
  if (!version_fn) {
    return std::unexpected(fmt::format("{} is not the llama library: it has no llama_version", path.string()));
  }
  const char* found = version_fn();
  std::string version = found ? found : "";
  if (version != abi::kRequiredVersion) {
    // The library stays loaded: closing a C++ library that may have started threads
    // is not safe, and the helper only ever opens it once.
    return std::unexpected(fmt::format("version {} of {} is not supported; version {} is required",
                                       version.empty() ? "(none)" : version, path.string(), abi::kRequiredVersion));
  }
  std::unique_ptr<LlamaLibrary> lib(new LlamaLibrary());
#define VELMORA_BIND_LLAMA(name)                                                                               \
  lib->fn_.name = reinterpret_cast<decltype(lib->fn_.name)>(::dlsym(handle, #name));                           \
  if (!lib->fn_.name) return std::unexpected(fmt::format("{} lacks the function {}", path.string(), #name));
  VELMORA_LLAMA_FUNCTIONS(VELMORA_BIND_LLAMA)
#undef VELMORA_BIND_LLAMA
  lib->version_ = std::move(version);
  lib->path_ = path;

  // The log callback first, so that loading the back ends logs through it too.
  lib->fn_.llama_log_set(&library_log_callback, nullptr);
  if (!has_cpu_backend(dir)) {
    return std::unexpected(fmt::format("no CPU back end (libggml-cpu-*.so) in {}", dir.string()));
  }
  lib->fn_.ggml_backend_load_all_from_path(dir.c_str());
  lib->fn_.llama_backend_init();
  return lib;
}

}  // namespace velmora::llama_helper
