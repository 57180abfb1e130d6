# The start-up benchmark needs the two programs it starts: `velmora` and the bare
# WebKitGTK reference, and the test support's child processes and session bus.
add_executable(velmora_bench_bare_webkit_page ${CMAKE_CURRENT_SOURCE_DIR}/startup/bare_webkit_page.cpp)
target_link_libraries(velmora_bench_bare_webkit_page PRIVATE velmora_assets PkgConfig::WEBKIT)
target_link_libraries(bench_startup PRIVATE velmora_test_support)
target_compile_definitions(bench_startup PRIVATE
  VELMORA_BENCH_PROGRAM="$<TARGET_FILE:velmora>"
  VELMORA_BENCH_BARE_PAGE="$<TARGET_FILE:velmora_bench_bare_webkit_page>")
add_dependencies(bench_startup velmora velmora_bench_bare_webkit_page)
