# The full-size stand-in speech model of the decoding benchmark (about 40 MB), generated
# into the build tree when the benchmarks are built; never committed.
set(VELMORA_SYSTEM_PYTHON "/usr/bin/python3" CACHE FILEPATH "Python with Debian's onnx module, for test models")
set(PARAKEET_BENCH_DIR ${CMAKE_BINARY_DIR}/bench/parakeet_standin)
set(PARAKEET_BENCH_SCRIPT ${CMAKE_SOURCE_DIR}/tests/tools/parakeet_bench_standin.py)
add_custom_command(
  OUTPUT ${PARAKEET_BENCH_DIR}/audio_60s.f32
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PARAKEET_BENCH_DIR}
  COMMAND ${VELMORA_SYSTEM_PYTHON} ${PARAKEET_BENCH_SCRIPT} ${PARAKEET_BENCH_DIR}
  DEPENDS ${PARAKEET_BENCH_SCRIPT}
  COMMENT "Generating the full-size stand-in speech model for the benchmark"
  VERBATIM)
add_custom_target(parakeet_bench_standin DEPENDS ${PARAKEET_BENCH_DIR}/audio_60s.f32)
add_dependencies(benchmarks parakeet_bench_standin)
target_compile_definitions(bench_parakeet_decoding PRIVATE VELMORA_PARAKEET_BENCH_DIR="${PARAKEET_BENCH_DIR}")
target_compile_definitions(bench_parakeet_session_settings PRIVATE VELMORA_PARAKEET_BENCH_DIR="${PARAKEET_BENCH_DIR}")
