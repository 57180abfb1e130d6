#!/usr/bin/env python3
"""scripts/check-source-map.py on small trees written for each case: a map whose paths
all exist passes, and a map that names a path the tree does not hold fails, naming the
line and the path; texts that are no paths are left alone.

Usage: check_source_map_test.py [CHECK_SCRIPT]   (default: the repository's own)
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-source-map.py")

TREE = [
    "src/audio/recording/recording_manager.h",
    "src/audio/recording/recording_manager.cpp",
    "src/summary/templates/builtin/standard_meeting.json",
    "tests/parakeet_engine/live_worker_test.cpp",
    "tests/parakeet_engine/live_validation_test.cpp",
    "bench/pipeline_cpu.cpp",
    "frontend/src/bridge/index.ts",
    "scripts/setup.sh",
    "tools/asset_pack/main.cpp",
]

# A map that names only what TREE holds, in every form the check reads.
GOOD_MAP = """# The source tree

**`src/audio/`**: one subfolder a stage, `src/audio/recording/` among them.

1. `src/audio/recording/recording_manager.cpp`: the recording's objects.
2. `frontend/src/bridge/index.ts` and `bench/pipeline_cpu.cpp`, `scripts/setup.sh`, `tools/asset_pack/`.

Tests in `tests/parakeet_engine/live_*`; templates as `src/summary/templates/builtin/<id>.json`.
Not paths: `audio/…/recording_state.h`, `make test JOBS=5`, `app_lib::audio::pipeline`, `*_main.cpp`,
and src/audio/gone.h outside backticks.
"""


def run_check(map_text, tree=TREE, write_map=True):
    with tempfile.TemporaryDirectory() as root:
        for path in tree:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write("// " + path + "\n")
        map_file = os.path.join(root, "src", "README.md")
        if write_map:
            with open(map_file, "w", encoding="utf-8") as f:
                f.write(map_text)
        done = subprocess.run([sys.executable, CHECK, map_file, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr


class SourceMapCheck(unittest.TestCase):
    def test_a_map_whose_paths_exist_passes(self):
        status, output = run_check(GOOD_MAP)
        self.assertEqual(status, 0, output)
        self.assertIn("all 9 paths named exist", output)

    def test_a_path_the_tree_does_not_hold_fails_with_its_line(self):
        # (what, the line added at the end of the map, the path the check must name)
        cases = [
            ("a file that moved away", "See `src/audio/saving/transcript_listener.cpp`.",
             "src/audio/saving/transcript_listener.cpp"),
            ("a folder that is not there", "The catalogue: `src/parakeet_engine/catalogue/`.",
             "src/parakeet_engine/catalogue/"),
            ("a file named as a folder", "Wrongly `src/audio/recording/recording_manager.h/`.",
             "src/audio/recording/recording_manager.h/"),
            ("a pattern that matches nothing", "Tests in `tests/audio/saving/*_test.cpp`.",
             "tests/audio/saving/*_test.cpp"),
            ("a placeholder with no file behind it", "Icons as `frontend/public/<name>.png`.",
             "frontend/public/<name>.png"),
            ("a test folder's file", "And `tests/parakeet_engine/live_state_test.cpp`.",
             "tests/parakeet_engine/live_state_test.cpp"),
        ]
        last_line = len(GOOD_MAP.splitlines()) + 1
        for what, line, path in cases:
            with self.subTest(what):
                status, output = run_check(GOOD_MAP + line + "\n")
                self.assertEqual(status, 1, f"{what}: {output}")
                self.assertIn(f"src/README.md:{last_line}: {path}", output, what)
                self.assertIn("1 of the 10 paths named in src/README.md do not exist", output, what)

    def test_every_missing_path_is_named(self):
        extra = "Gone: `src/a.h`, `src/b.h`.\nAnd `bench/c.cpp`.\n"
        status, output = run_check(GOOD_MAP + extra)
        self.assertEqual(status, 1, output)
        first = len(GOOD_MAP.splitlines()) + 1
        for line, path in ((first, "src/a.h"), (first, "src/b.h"), (first + 1, "bench/c.cpp")):
            self.assertIn(f"src/README.md:{line}: {path}", output)
        self.assertIn("3 of the 12 paths", output)

    def test_a_missing_map_fails(self):
        status, output = run_check("", write_map=False)
        self.assertEqual(status, 1, output)
        self.assertIn("cannot read the map", output)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        CHECK = sys.argv.pop(1)
    unittest.main()
