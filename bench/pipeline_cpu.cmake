# The pipeline benchmark reads the committed speech fixture.
target_compile_definitions(bench_pipeline_cpu PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
