# The VAD benchmark reads the committed speech fixture.
target_compile_definitions(bench_vad_throughput PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
