#!/usr/bin/env python3
"""scripts/check-include-layers.py on small trees written for each case: a tree whose
includes keep the order core <- platform <- subsystems <- hosts <- app passes, and one
include planted into it that breaks the order fails the check, which names the file, the
line and the rule. Inside src/audio/ the same holds for its subfolders, the files directly
in it counting as one more folder.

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


def run_check(tree):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, tree)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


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
