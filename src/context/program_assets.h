// The program's embedded front end: the pages of the front end's build output
// (VELMORA_FRONTEND_DIST), packed at build time. Defined by the `velmora_assets`
// library, which only the programs link (tests make tables of their own).
#pragma once

#include <memory>

#include "context/embedded_assets.h"

namespace velmora::context {

const EmbeddedAssets& program_embedded_assets();

// The same table as the value the application context carries (it lives as long as
// the program; nothing owns it).
inline std::shared_ptr<const EmbeddedAssets> shared_program_assets() {
  return std::shared_ptr<const EmbeddedAssets>(std::shared_ptr<const EmbeddedAssets>(), &program_embedded_assets());
}

}  // namespace velmora::context
