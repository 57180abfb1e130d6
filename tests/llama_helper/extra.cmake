# The tiny language models the helper tests run, generated at build time with the
# standard library's Python (never committed), and a stand-in llama library of another
# version for the version check.
set(LLAMA_TEST_MODELS_DIR ${CMAKE_BINARY_DIR}/tests/llama_helper/models)
set(LLAMA_TEST_MODELS_SCRIPT ${CMAKE_SOURCE_DIR}/tests/tools/make_test_gguf.py)
add_custom_command(
  OUTPUT ${LLAMA_TEST_MODELS_DIR}/scripted.gguf ${LLAMA_TEST_MODELS_DIR}/scripted_long.gguf
         ${LLAMA_TEST_MODELS_DIR}/random.gguf
  COMMAND /usr/bin/python3 ${LLAMA_TEST_MODELS_SCRIPT} ${LLAMA_TEST_MODELS_DIR}
  DEPENDS ${LLAMA_TEST_MODELS_SCRIPT}
  COMMENT "Generating the test language models"
  VERBATIM)
add_custom_target(llama_test_models DEPENDS ${LLAMA_TEST_MODELS_DIR}/scripted.gguf)

add_library(llama_wrong_version SHARED ${dir}/wrong_version_library.c)
set_target_properties(llama_wrong_version PROPERTIES
  OUTPUT_NAME "llama.v0.5.0" PREFIX "lib" SUFFIX ".so"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/llama_helper/wrong_version)

add_dependencies(velmora_llama_helper_tests llama-helper llama_test_models llama_wrong_version)
target_link_libraries(velmora_llama_helper_tests PRIVATE velmora_llama_helper)
target_compile_definitions(velmora_llama_helper_tests PRIVATE
  VELMORA_LLAMA_HELPER_PATH="$<TARGET_FILE:llama-helper>"
  VELMORA_LLAMA_TEST_MODELS_DIR="${LLAMA_TEST_MODELS_DIR}"
  VELMORA_LLAMA_LIB_DIR="${VELMORA_LLAMA_LIB_DIR}"
  VELMORA_LLAMA_WRONG_VERSION_DIR="${CMAKE_BINARY_DIR}/tests/llama_helper/wrong_version")
