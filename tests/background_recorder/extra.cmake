# The small windows on the real GTK shell (Xvfb): the shell tests' harness.
target_link_libraries(velmora_background_recorder_tests PRIVATE velmora_shell_harness)
