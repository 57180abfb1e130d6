# The live-recording CPU benchmark drives velmora-testhost on the test services' virtual
# devices with the stand-in speech model; it needs both built, and the test support.
target_link_libraries(bench_live_recording_cpu PRIVATE velmora_test_support)
target_compile_definitions(bench_live_recording_cpu PRIVATE
  VELMORA_PARAKEET_STANDINS_DIR="${CMAKE_BINARY_DIR}/tests/parakeet_engine/standins")
add_dependencies(bench_live_recording_cpu velmora-testhost parakeet_standins)
