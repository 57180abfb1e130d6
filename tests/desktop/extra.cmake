# The program's run events on the real GTK shell in process (Xvfb).
target_link_libraries(velmora_desktop_tests PRIVATE velmora_shell_harness)
