// The table packed from tests/context/fixture_pages at build time.
#pragma once

#include <filesystem>

#include "context/embedded_assets.h"

namespace velmora::testing {

const context::EmbeddedAssets& fixture_embedded_assets();

inline std::filesystem::path fixture_pages_dir() {
  return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "context" / "fixture_pages";
}

}  // namespace velmora::testing
