# cmake -DINPUT=manifest.json -DOUTPUT=embedded_manifest.cpp -P write_embedded_manifest.cmake
file(READ ${INPUT} content)
string(FIND "${content}" ")velmora_manifest\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "manifest.json contains the raw-string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp "// Generated from src/models/manifest.json; do not edit.
#include \"models/manifest.h\"

namespace velmora::models {

std::string_view embedded_manifest_text() {
  static constexpr std::string_view kText = R\"velmora_manifest(${content})velmora_manifest\";
  return kText;
}

}  // namespace velmora::models
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
