# The import-memory benchmark builds its meeting from the committed speech fixture, and
# writes one FLAC file by hand with the tests' own writer.
target_compile_definitions(bench_import_memory PRIVATE VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(bench_import_memory PRIVATE ${CMAKE_SOURCE_DIR}/tests)
