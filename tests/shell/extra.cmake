# The real GTK shell in process (Xvfb): the harness is a library of its own so later
# window tests can use it.
add_library(velmora_shell_harness STATIC ${dir}/harness.cpp)
target_include_directories(velmora_shell_harness PUBLIC ${dir})
target_link_libraries(velmora_shell_harness PUBLIC velmora_shell_gtk velmora_test_support)
target_link_libraries(velmora_shell_tests PRIVATE velmora_shell_harness)
