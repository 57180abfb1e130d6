# The recording-control tests start live recordings on the stand-in speech models that
# the engine tests generate (tests/parakeet_engine/extra.cmake).
add_dependencies(velmora_audio_tests parakeet_standins)
target_compile_definitions(velmora_audio_tests PRIVATE
  VELMORA_PARAKEET_STANDINS_DIR="${CMAKE_BINARY_DIR}/tests/parakeet_engine/standins")

# A library found by its name whose own dependency cannot be found: the library search
# must tell that apart from a library that is not there at all. Each in a folder of its
# own, the first without a path to the second.
add_library(velmora_fixture_dependency SHARED ${CMAKE_CURRENT_LIST_DIR}/vad/fixtures/dependency.c)
set_target_properties(velmora_fixture_dependency PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fixture_libraries/dependency)
add_library(velmora_fixture_missing_dependency SHARED ${CMAKE_CURRENT_LIST_DIR}/vad/fixtures/missing_dependency.c)
target_link_libraries(velmora_fixture_missing_dependency PRIVATE velmora_fixture_dependency)
set_target_properties(velmora_fixture_missing_dependency PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fixture_libraries/top SKIP_BUILD_RPATH ON)
add_dependencies(velmora_audio_tests velmora_fixture_missing_dependency)
target_compile_definitions(velmora_audio_tests PRIVATE
  VELMORA_FIXTURE_LIBRARY_DIR="${CMAKE_BINARY_DIR}/tests/fixture_libraries/top")
