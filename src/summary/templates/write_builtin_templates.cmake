# cmake -DFOLDER=builtin -DOUTPUT=embedded_builtin_templates.cpp -P write_builtin_templates.cmake
# Each file becomes `embedded_templates::<file name without .json>`, its bytes unchanged.
set(body "")
file(GLOB inputs ${FOLDER}/*.json)
list(SORT inputs)
foreach(input ${inputs})
  get_filename_component(id ${input} NAME_WE)
  file(READ ${input} content)
  string(FIND "${content}" ")velmora_template\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} contains the raw-string delimiter")
  endif()
  string(APPEND body "extern const std::string_view ${id};
const std::string_view ${id} = R\"velmora_template(${content})velmora_template\";
")
endforeach()
file(WRITE ${OUTPUT}.tmp "// Generated from src/summary/templates/builtin/*.json; do not edit.
#include <string_view>

namespace velmora::summary::embedded_templates {

${body}
}  // namespace velmora::summary::embedded_templates
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
