#include "models/commands.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "models/manifest.h"
#include "models/update_check.h"

namespace velmora::models {
namespace {

// One downloadable file of a model, as the pages list it.
struct ModelArtifactFileInfo {
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::string url;
};

void to_json(core::Json& j, const ModelArtifactFileInfo& info) {
  j = core::Json::object();
  j["filename"] = info.filename;
  j["size_bytes"] = info.size_bytes;
  j["url"] = info.url;
}

std::expected<std::vector<ModelArtifactFileInfo>, std::string> model_artifact_files(const std::string& model_name) {
  auto model = lookup_manifest_model(model_name);
  if (!model) return std::unexpected(model.error().text());
  std::vector<ModelArtifactFileInfo> files;
  for (const auto& file : model->files) files.push_back(ModelArtifactFileInfo{file.filename, file.size, file.url});
  return files;
}

}  // namespace

void register_commands(commands::CommandTable& table) {
  table.immediate("model_artifact_files", model_artifact_files, commands::arg<std::string>("modelName"));
  // Never an error: a failed check answers null like "no update".
  table.task("check_for_update", [] { return check_for_update(default_update_check_options()); });
}

}  // namespace velmora::models
