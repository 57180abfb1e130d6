# The import-memory benchmark builds its meeting from the committed speech fixture.
target_compile_definitions(bench_import_memory PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
