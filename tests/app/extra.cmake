# A small program that runs the process entry in the ways the entry tests need
# (a fatal error, an overflowing thread, a fresh back end).
add_executable(velmora_entry_probe ${dir}/entry_probe.cpp)
target_link_libraries(velmora_entry_probe PRIVATE velmora_core)
add_dependencies(velmora_app_tests velmora_entry_probe)
target_compile_definitions(velmora_app_tests PRIVATE VELMORA_ENTRY_PROBE_PATH="$<TARGET_FILE:velmora_entry_probe>")
# The program's own page table, to compare the test host's pages with.
target_link_libraries(velmora_app_tests PRIVATE velmora_assets)
