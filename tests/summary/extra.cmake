# The stand-in helper process of the built-in engine's manager tests, and the real
# helper with its test models for the end-to-end test.
add_executable(fake_llama_helper ${CMAKE_SOURCE_DIR}/tests/tools/fake_llama_helper.cpp)
add_dependencies(velmora_summary_tests fake_llama_helper llama-helper llama_test_models)
target_compile_definitions(velmora_summary_tests PRIVATE
  VELMORA_FAKE_LLAMA_HELPER_PATH="$<TARGET_FILE:fake_llama_helper>"
  VELMORA_LLAMA_HELPER_PATH="$<TARGET_FILE:llama-helper>"
  VELMORA_LLAMA_TEST_MODELS_DIR="${CMAKE_BINARY_DIR}/tests/llama_helper/models")
