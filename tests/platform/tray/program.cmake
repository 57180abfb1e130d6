# The tray's desktop form (libayatana-appindicator) on a private bus and Xvfb. A program
# of its own: its test without a watcher stands in for two toolkit functions for every
# library in it; the one with a status-area host reads the form's exported menu.
velmora_add_test_program(velmora_platform_tray_tests platform_tray ${own_dir}/ayatana_tray_test.cpp
  ${own_dir}/ayatana_status_area_test.cpp)
target_link_libraries(velmora_platform_tray_tests PRIVATE velmora_tray_ayatana)
