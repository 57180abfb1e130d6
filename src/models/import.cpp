#include "models/import.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/file_io.h"
#include "core/held_folder.h"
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

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  auto out = path;
  out += suffix;
  return out;
}

// Renames each temporary file over its final path, or none of them: an earlier file at a
// final path is first moved aside, and a failed rename puts back everything already
// renamed (the new copies return to their temporary names, the earlier files to their
// places). The error is the failed rename's file and system error.
struct PublishFailure {
  std::size_t index;
  std::error_code error;
};

std::expected<void, PublishFailure> publish_all(const std::vector<std::filesystem::path>& temporaries,
                                                const std::vector<std::filesystem::path>& finals) {
  struct Step {
    bool aside = false;      // an earlier file was moved to its backup name
    bool published = false;  // the temporary file was renamed to the final path
  };
  std::vector<Step> steps(finals.size());
  auto backup = [&](std::size_t i) { return with_suffix(finals[i], kImportBackupSuffix); };
  auto undo = [&] {
    std::error_code ignored;
    for (std::size_t i = steps.size(); i-- > 0;) {
      if (steps[i].published) std::filesystem::rename(finals[i], temporaries[i], ignored);
      if (steps[i].aside) std::filesystem::rename(backup(i), finals[i], ignored);
    }
  };
  for (std::size_t i = 0; i < finals.size(); ++i) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(finals[i], ec);
    // A folder in the way is not moved: the rename below fails on it.
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
      std::filesystem::rename(finals[i], backup(i), ec);
      if (ec) {
        undo();
        return std::unexpected(PublishFailure{i, ec});
      }
      steps[i].aside = true;
    }
    std::filesystem::rename(temporaries[i], finals[i], ec);
    if (ec) {
      undo();
      return std::unexpected(PublishFailure{i, ec});
    }
    steps[i].published = true;
  }
  for (std::size_t i = 0; i < finals.size(); ++i) {
    if (steps[i].aside) ::unlink(backup(i).c_str());
  }
  return {};
}

}  // namespace

std::expected<std::filesystem::path, ModelError> import_temporary_path(const std::filesystem::path& path) {
  auto checked = partial_download_path(path);  // the same refusal of a path without a file name
  if (!checked) return std::unexpected(std::move(checked.error()));
  return with_suffix(path, kImportTemporarySuffix);
}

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

  // Made (private) and held without following a link: the copies go into that folder.
  auto held = core::HeldFolder::make(destination);
  if (!held) {
    const auto& refusal = held.error();
    if (refusal.kind == core::HeldFolder::Refusal::Kind::Link) {
      return std::unexpected(ModelError{refusal.describe(destination), nullptr});
    }
    return std::unexpected(file_system_error(std::error_code(refusal.error_number, std::generic_category())));
  }

  std::vector<std::filesystem::path> temporaries;
  auto fail = [&](ModelError error) -> std::expected<void, ModelError> {
    remove_temporaries(temporaries);
    return std::unexpected(std::move(error));
  };
  for (std::size_t i = 0; i < model.files.size(); ++i) {
    const ModelArtifactFile& file = model.files[i];
    auto temporary = import_temporary_path(destination / file.filename);
    if (!temporary) return fail(std::move(temporary.error()));
    temporaries.push_back(*temporary);
    // Created afresh and exclusively: what is at the temporary name (an earlier attempt's
    // copy, or a link someone put there) is removed, never written through.
    if (auto copied = held->copy_in(sources[i], temporary->filename().string(), 0644); !copied) {
      return fail(error_with_cause(fmt::format("Cannot copy {}", file.filename),
                                   file_system_error(std::error_code(copied.error(), std::generic_category()))));
    }
    if (auto ok = verify_artifact_content(*temporary, file); !ok) {
      return fail(error_with_cause(fmt::format("Cannot install {}", file.filename), ok.error()));
    }
    done += file.size;
    if (progress) progress(done, total);
  }

  std::vector<std::filesystem::path> finals;
  for (const auto& file : model.files) finals.push_back(destination / file.filename);
  if (!held->in_place()) {
    return fail(ModelError{fmt::format("The folder {} was replaced during the import", destination.string()), nullptr});
  }
  if (auto published = publish_all(temporaries, finals); !published) {
    const auto& failure = published.error();
    return fail(error_with_cause(fmt::format("Cannot publish {}", model.files[failure.index].filename),
                                 file_system_error(failure.error)));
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
