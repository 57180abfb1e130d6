#include "models/import.h"

#include <unistd.h>

#include <fmt/format.h>

#include "models/verification.h"

namespace velmora::models {
namespace {

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Deletes the temporary files of a failed import; errors are ignored, and a folder that
// happens to stand at one of the paths is left alone.
void remove_temporaries(const std::vector<std::filesystem::path>& temporaries) {
  for (const auto& path : temporaries) ::unlink(path.c_str());
}

}  // namespace

std::expected<void, ModelError> import_model_files(const ModelArtifact& model,
                                                   const std::vector<std::filesystem::path>& chosen_paths,
                                                   const std::filesystem::path& destination,
                                                   const ImportProgress& progress) {
  std::vector<std::string> missing;
  for (const auto& file : model.files) {
    bool found = false;
    for (const auto& chosen : chosen_paths) found = found || chosen.filename().native() == file.filename;
    if (!found) missing.push_back(file.filename);
  }
  if (!missing.empty()) return std::unexpected(ModelError{"Missing files: " + join_names(missing), nullptr});

  std::vector<std::filesystem::path> sources;
  for (const auto& file : model.files) {
    std::vector<const std::filesystem::path*> matches;
    for (const auto& chosen : chosen_paths) {
      if (chosen.filename().native() == file.filename) matches.push_back(&chosen);
    }
    if (matches.size() != 1) {
      return std::unexpected(ModelError{fmt::format("Select exactly one file named {}", file.filename), nullptr});
    }
    sources.push_back(*matches.front());
  }

  std::uint64_t total = 0;
  for (const auto& file : model.files) total += file.size;
  std::uint64_t done = 0;

  for (std::size_t i = 0; i < model.files.size(); ++i) {
    if (auto ok = verify_artifact_content(sources[i], model.files[i]); !ok) {
      return std::unexpected(error_with_cause(fmt::format("Cannot install {}", model.files[i].filename), ok.error()));
    }
  }

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return std::unexpected(file_system_error(ec));

  std::vector<std::filesystem::path> temporaries;
  auto fail = [&](ModelError error) -> std::expected<void, ModelError> {
    remove_temporaries(temporaries);
    return std::unexpected(std::move(error));
  };
  for (std::size_t i = 0; i < model.files.size(); ++i) {
    const ModelArtifactFile& file = model.files[i];
    auto temporary = partial_download_path(destination / file.filename);
    if (!temporary) return fail(std::move(temporary.error()));
    temporaries.push_back(*temporary);
    std::filesystem::copy_file(sources[i], *temporary, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return fail(error_with_cause(fmt::format("Cannot copy {}", file.filename), file_system_error(ec)));
    if (auto ok = verify_artifact_content(*temporary, file); !ok) {
      return fail(error_with_cause(fmt::format("Cannot install {}", file.filename), ok.error()));
    }
    done += file.size;
    if (progress) progress(done, total);
  }

  for (std::size_t i = 0; i < model.files.size(); ++i) {
    std::filesystem::rename(temporaries[i], destination / model.files[i].filename, ec);
    if (ec) {
      return fail(error_with_cause(fmt::format("Cannot publish {}", model.files[i].filename), file_system_error(ec)));
    }
  }
  remove_temporaries(temporaries);
  return {};
}

core::Task<std::expected<void, ModelError>> spawn_import_model_files(core::Runtime& runtime, ModelArtifact model,
                                                                     std::vector<std::filesystem::path> chosen_paths,
                                                                     std::filesystem::path destination,
                                                                     ImportProgress progress) {
  return runtime.spawn_blocking([model = std::move(model), chosen_paths = std::move(chosen_paths),
                                 destination = std::move(destination), progress = std::move(progress)] {
    return import_model_files(model, chosen_paths, destination, progress);
  });
}

}  // namespace velmora::models
