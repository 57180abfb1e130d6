# Builds the built-in templates (builtin/<id>.json) into velmora_core as string constants.
file(GLOB VELMORA_BUILTIN_TEMPLATE_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/builtin/*.json)
set(VELMORA_BUILTIN_TEMPLATES_CPP ${CMAKE_BINARY_DIR}/generated/summary/embedded_builtin_templates.cpp)
add_custom_command(
  OUTPUT ${VELMORA_BUILTIN_TEMPLATES_CPP}
  COMMAND ${CMAKE_COMMAND} -DFOLDER=${CMAKE_CURRENT_LIST_DIR}/builtin -DOUTPUT=${VELMORA_BUILTIN_TEMPLATES_CPP}
          -P ${CMAKE_CURRENT_LIST_DIR}/write_builtin_templates.cmake
  DEPENDS ${VELMORA_BUILTIN_TEMPLATE_FILES} ${CMAKE_CURRENT_LIST_DIR}/write_builtin_templates.cmake
  COMMENT "Embedding the built-in summary templates"
  VERBATIM)
target_sources(velmora_core PRIVATE ${VELMORA_BUILTIN_TEMPLATES_CPP})
