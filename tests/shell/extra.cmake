# The real GTK shell in process (Xvfb): the harness is a library of its own so later
# window tests can use it.
add_library(velmora_shell_harness STATIC ${dir}/harness.cpp)
target_include_directories(velmora_shell_harness PUBLIC ${dir})
target_link_libraries(velmora_shell_harness PUBLIC velmora_shell_gtk velmora_test_support)
target_link_libraries(velmora_shell_tests PRIVATE velmora_shell_harness)

# The shell as a process of its own: storage across a restart, the end with the last
# window.
add_executable(velmora_shell_probe ${dir}/shell_probe.cpp)
target_link_libraries(velmora_shell_probe PRIVATE velmora_shell_harness)
add_dependencies(velmora_shell_tests velmora_shell_probe)
target_compile_definitions(velmora_shell_tests PRIVATE VELMORA_SHELL_PROBE_PATH="$<TARGET_FILE:velmora_shell_probe>")

# Dialogs and real drags under XTest, each on an X server of its own.
pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET xtst x11)
target_sources(velmora_shell_tests PRIVATE ${dir}/xtest_pointer.cpp ${dir}/own_display.cpp)
target_link_libraries(velmora_shell_tests PRIVATE PkgConfig::XTEST)

# The program's own embedded front end, for the tests of its pages in the real shell.
target_link_libraries(velmora_shell_tests PRIVATE velmora_assets)
