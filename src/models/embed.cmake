# Builds the model manifest (manifest.json) into velmora_core as one string constant.
set(VELMORA_MANIFEST_JSON ${CMAKE_CURRENT_LIST_DIR}/manifest.json)
set(VELMORA_MANIFEST_CPP ${CMAKE_BINARY_DIR}/generated/models/embedded_manifest.cpp)
add_custom_command(
  OUTPUT ${VELMORA_MANIFEST_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${VELMORA_MANIFEST_JSON} -DOUTPUT=${VELMORA_MANIFEST_CPP}
          -P ${CMAKE_CURRENT_LIST_DIR}/write_embedded_manifest.cmake
  DEPENDS ${VELMORA_MANIFEST_JSON} ${CMAKE_CURRENT_LIST_DIR}/write_embedded_manifest.cmake
  COMMENT "Embedding the model manifest"
  VERBATIM)
target_sources(velmora_core PRIVATE ${VELMORA_MANIFEST_CPP})
