# The stand-in speech models the engine tests run, generated at build time with
# Debian's python3-onnx into the build tree (never committed).
set(VELMORA_SYSTEM_PYTHON "/usr/bin/python3" CACHE FILEPATH "Python with Debian's onnx module, for test models")
set(PARAKEET_STANDINS_DIR ${CMAKE_BINARY_DIR}/tests/parakeet_engine/standins)
set(PARAKEET_STANDINS_SCRIPT ${CMAKE_SOURCE_DIR}/tests/tools/parakeet_standins.py)
add_custom_command(
  OUTPUT ${PARAKEET_STANDINS_DIR}/manifest.json
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PARAKEET_STANDINS_DIR}
  COMMAND ${VELMORA_SYSTEM_PYTHON} ${PARAKEET_STANDINS_SCRIPT} ${PARAKEET_STANDINS_DIR}
  DEPENDS ${PARAKEET_STANDINS_SCRIPT}
  COMMENT "Generating the stand-in speech models"
  VERBATIM)
add_custom_target(parakeet_standins DEPENDS ${PARAKEET_STANDINS_DIR}/manifest.json)
add_dependencies(velmora_parakeet_engine_tests parakeet_standins)
target_compile_definitions(velmora_parakeet_engine_tests PRIVATE
  VELMORA_PARAKEET_STANDINS_DIR="${PARAKEET_STANDINS_DIR}")
