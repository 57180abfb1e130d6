# The recording-memory benchmark drives velmora-testhost on the test services' virtual
# devices with the stand-in speech model; it needs both built, and the test support.
target_link_libraries(bench_recording_memory PRIVATE velmora_test_support)
target_compile_definitions(bench_recording_memory PRIVATE
  VELMORA_PARAKEET_STANDINS_DIR="${CMAKE_BINARY_DIR}/tests/parakeet_engine/standins")
add_dependencies(bench_recording_memory velmora-testhost parakeet_standins)
