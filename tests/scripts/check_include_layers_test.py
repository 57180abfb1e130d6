#!/usr/bin/env python3
"""scripts/check-include-layers.py on small trees written for each case: a tree whose
includes keep the order core <- platform <- subsystems <- hosts <- app passes, and one
include planted into it that breaks the order fails the check, which names the file, the
line and the rule. Inside src/audio/ the same holds for its subfolders, the files directly
in it counting as one more folder; the check prints the floors they make, and with --map
fails unless the map holds that sentence.

Usage: check_include_layers_test.py [CHECK_SCRIPT]   (default: the repository's own)
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-include-layers.py")

# A tree in order: every file with the folders it includes.
TREE = {
    "core/log.h": [],
    "core/log.cpp": ["core/log.h"],
    "platform/windows/window_layer.h": ["core/log.h"],
    "platform/disk/volumes.h": ["core/log.h", "platform/windows/window_layer.h"],
    "audio/recording_state.h": ["core/log.h"],
    "audio/capture/streams.h": ["audio/recording_state.h"],
    "audio/recording/recorder.h": ["core/log.h", "platform/disk/volumes.h", "audio/capture/streams.h"],
    "background_recorder/prompt_windows.cpp": ["audio/recording/recorder.h", "platform/windows/window_layer.h"],
    "hosts/shell/gtk/gtk_shell.h": ["hosts/shell/asset_source.h", "platform/windows/window_layer.h"],
    "hosts/shell/asset_source.h": ["core/log.h"],
    "hosts/bridge/bridge_server.cpp": ["hosts/shell/asset_source.h", "audio/recording/recorder.h"],
    "app/velmora_main.cpp": ["hosts/shell/gtk/gtk_shell.h", "background_recorder/prompt_windows.cpp", "core/log.h"],
}


def write_tree(root, tree):
    for path, includes in tree.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write("// " + path + "\n#pragma once\n")
            for target in includes:
                f.write(f'#include "{target}"\n')


def run_check(tree, map_text=None):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, tree)
        args = [root]
        if map_text is not None:
            map_file = os.path.join(root, "README.md")
            with open(map_file, "w", encoding="utf-8") as f:
                f.write(map_text)
            args += ["--map", map_file]
        done = subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


FLOORS = ("The include check finds these floors of src/audio/, from the bottom: the files directly in src/audio/; "
          "capture; recording.")


class IncludeLayersCheck(unittest.TestCase):
    def test_a_tree_in_order_passes(self):
        status, output = run_check(TREE)
        self.assertEqual(status, 0, output)
        self.assertIn("include layers: 6 folders", output)

    def test_a_planted_include_that_breaks_the_order_fails(self):
        # (what, the file that gets the include, the include, what the check must say)
        cases = [
            ("a subsystem includes a host", "background_recorder/start_stop.cpp", "hosts/shell/gtk/gtk_shell.h",
             "only the program entry in src/app includes src/hosts"),
            ("a subsystem header includes the bridge", "audio/recording/recorder_slot.h",
             "hosts/bridge/bridge_server.cpp", "only the program entry in src/app includes src/hosts"),
            ("a platform stand-in includes a host", "platform/windows/holder.h", "hosts/shell/asset_source.h",
             "a platform stand-in includes only core and other stand-ins"),
            ("a platform stand-in includes a subsystem", "platform/disk/volumes.cpp", "audio/recording/recorder.h",
             "a platform stand-in includes only core and other stand-ins"),
            ("core includes a host", "core/events.h", "hosts/shell/asset_source.h", "core includes only core"),
            ("core includes a platform stand-in", "core/paths.cpp", "platform/disk/volumes.h",
             "core includes only core"),
            ("a host includes the program entry", "hosts/shell/gtk/page_server.cpp", "app/velmora_main.cpp",
             "nothing below the program entry includes src/app"),
            ("a subsystem includes the program entry", "audio/recording/stop.cpp", "app/velmora_main.cpp",
             "nothing below the program entry includes src/app"),
            ("two subsystems include each other", "audio/recording/prompt.h", "background_recorder/prompt_windows.cpp",
             "include circle between audio, background_recorder"),
            ("two floors of audio include each other", "audio/capture/streams.cpp", "audio/recording/recorder.h",
             "include circle between audio/capture, audio/recording"),
            ("audio's shared files include a floor that includes them", "audio/stream_error.h",
             "audio/recording/recorder.h", "include circle between audio/, audio/capture, audio/recording"),
        ]
        for what, planted, target, rule in cases:
            with self.subTest(what):
                tree = dict(TREE)
                tree[planted] = ["core/log.h", target]
                status, output = run_check(tree)
                self.assertEqual(status, 1, f"{what}: {output}")
                self.assertIn(rule, output, what)
                # The fault points at the planted line (the second include of the file).
                self.assertIn(f'{planted}:4: #include "{target}"', output, what)

    def test_the_floors_of_audio_are_printed_and_the_map_must_hold_them(self):
        status, output = run_check(TREE)
        self.assertEqual(status, 0, output)
        self.assertIn(FLOORS, output)

        # Folders on one floor are listed together; those that include none of the others are at the bottom.
        tree = dict(TREE)
        tree["audio/devices/list.h"] = ["core/log.h"]
        tree["audio/resampling/sinc.h"] = []
        tree["audio/vad/detector.h"] = ["audio/recording_state.h", "audio/resampling/sinc.h"]
        status, output = run_check(tree)
        self.assertEqual(status, 0, output)
        self.assertIn("from the bottom: the files directly in src/audio/, devices and resampling; capture and vad; "
                      "recording.", output)

        # The map may break the sentence across lines; one that says other floors fails.
        wrapped = "# The map\n\n" + FLOORS.replace(" capture;", "\n  capture;") + "\nMore.\n"
        status, output = run_check(TREE, wrapped)
        self.assertEqual(status, 0, output)
        status, output = run_check(TREE, "# The map\n\nThe floors: recording at the top.\n")
        self.assertEqual(status, 1, output)
        self.assertIn("does not say what the includes are: it must hold the sentence above, \"" + FLOORS + "\"",
                      output)

    def test_includes_that_keep_the_order_pass(self):
        cases = [
            ("the program entry includes the bridge", "app/testhost_main.cpp", "hosts/bridge/bridge_server.cpp"),
            ("one host includes another's files", "hosts/bridge/event_hub.cpp", "hosts/shell/gtk/gtk_shell.h"),
            ("a subsystem includes a stand-in", "background_recorder/detector.cpp", "platform/disk/volumes.h"),
            ("a library header outside the tree", "background_recorder/prompt.cpp", "gtk/gtk.h"),
            ("a floor of audio includes audio's shared files", "audio/recording/stop.cpp", "audio/recording_state.h"),
            ("folders inside another subsystem include each other", "hosts/shell/bridge_view.h",
             "hosts/bridge/bridge_server.cpp"),
        ]
        for what, planted, target in cases:
            with self.subTest(what):
                tree = dict(TREE)
                tree[planted] = [target]
                status, output = run_check(tree)
                self.assertEqual(status, 0, f"{what}: {output}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        CHECK = sys.argv.pop(1)
    unittest.main()
