# The live-transcription benchmark (after parakeet_decoding.cmake, which sets the
# stand-in's folder) runs the full-size stand-in of the decoding benchmark
# over the committed speech fixture.
add_dependencies(bench_parakeet_live_transcription parakeet_bench_standin)
target_compile_definitions(bench_parakeet_live_transcription PRIVATE VELMORA_PARAKEET_BENCH_DIR="${PARAKEET_BENCH_DIR}"
  VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
