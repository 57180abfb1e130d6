# The tray's desktop form (libayatana-appindicator) on a private bus and Xvfb. A program
# of its own: its test stands in for two toolkit functions for every library in it.
target_link_libraries(velmora_tray_tests PRIVATE velmora_tray_ayatana)
