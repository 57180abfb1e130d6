// Temporary template folders for one test: a default custom folder, a set custom folder
// and a resource folder under one temporary root, none created until written to.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "summary/templates/loader.h"

namespace velmora::summary::test {

// A small valid template document named `name`.
inline std::string template_json(const std::string& name, const std::string& description = "About it") {
  return "{\"name\": \"" + name + "\", \"description\": \"" + description +
         "\", \"sections\": [{\"title\": \"Notes\", \"instruction\": \"Write notes\", \"format\": \"paragraph\"}]}\n";
}

struct TemplateDirs {
  velmora::testing::TempDir root;
  std::filesystem::path default_dir = root.path() / "share" / "Velmora" / "templates";
  std::filesystem::path custom_dir = root.path() / "data" / "templates";
  std::filesystem::path resource_dir = root.path() / "bin" / "templates";
  TemplateFolders folders{default_dir};

  // Makes the start-up settings.
  void set_both() {
    folders.set_custom_templates_dir(custom_dir);
    folders.set_resource_templates_dir(resource_dir);
  }
  static void put(const std::filesystem::path& dir, const std::string& file_name, const std::string& content) {
    velmora::testing::write_file(dir / file_name, content);
  }
};

inline const char* kBuiltinIds = "daily_standup, project_sync, psychatric_session, retrospective, "
                                 "sales_marketing_client_call, standard_meeting";

}  // namespace velmora::summary::test
