#!/usr/bin/env python3
"""scripts/check-format.py on small git repositories made for each case: it checks only
the lines a change touches (C++ through clang-format, TypeScript through the front end's
Prettier), against the merge base with main or, on main itself, against the latest
commit's first parent, passes where there is nothing to compare, follows moved files,
and --fix rewrites only the touched lines.

Usage: check_format_test.py [SOURCE_DIR] [unittest options]  (default: the tree this file is in)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
    SOURCE = os.path.abspath(sys.argv.pop(1))
else:
    SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))

# Formatted as the committed configurations want, apart from the marked lines.
CPP = """#include "core/thing.h"

namespace velmora::core {

int add(int a, int b) { return a + b; }

int   badly_spaced_before(int x)  {return x;}  // already there: not the change's

}  // namespace velmora::core
"""
TS = """// A module.
export function add(a: number, b: number): number {
  return a + b;
}

export const alreadyThere = { a:1 };
"""

GIT_ENV = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.test", GIT_COMMITTER_NAME="t",
               GIT_COMMITTER_EMAIL="t@example.test", GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull)


class Repo:
    def __init__(self, root):
        self.root = root

    def git(self, *args):
        return subprocess.run(["git", "-C", self.root, *args], env=GIT_ENV, check=True, capture_output=True, text=True)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, path):
        with open(os.path.join(self.root, path), encoding="utf-8") as f:
            return f.read()

    def commit(self, message):
        self.git("add", "-A")
        self.git("commit", "-q", "-m", message)

    def check(self, *args):
        run = subprocess.run([sys.executable, os.path.join(self.root, "scripts", "check-format.py"), *args],
                             env=GIT_ENV, capture_output=True, text=True)
        return run.returncode, run.stdout + run.stderr


class CheckFormatTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="check-format-")
        self.repo = Repo(self.tmp)
        self.repo.git("init", "-q", "-b", "main")
        for path in (".clang-format", "scripts/check-format.py", "frontend/.prettierrc.json",
                     "frontend/scripts/prettier-format.mjs"):
            with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
                self.repo.write(path, f.read())
        self.repo.write("src/core/thing.cpp", CPP)
        self.repo.write("frontend/src/thing.ts", TS)
        self.repo.commit("start")
        # The front end's packages, as setup installs them (git ignores the link).
        self.repo.write(".gitignore", "frontend/node_modules\n")
        os.symlink(os.path.join(SOURCE, "frontend", "node_modules"), os.path.join(self.tmp, "frontend", "node_modules"))
        self.repo.commit("ignore the packages")

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def branch(self):
        self.repo.git("checkout", "-q", "-b", "work")

    def test_on_main_the_latest_commit_is_checked(self):
        # The latest commit of setUp touched no code.
        status, out = self.repo.check()
        self.assertEqual(status, 0, out)
        self.assertIn("0 changed lines in 0 files against the latest commit's first parent (HEAD^1, ", out)

        self.repo.write("src/core/thing.cpp", CPP + "int  late ;\n")
        self.repo.commit("late")
        status, out = self.repo.check()
        self.assertEqual(status, 1, out)
        self.assertIn("+int late;", out)
        self.assertNotIn("badly_spaced_before", out)
        # A merge commit's first parent is main before the merge: the whole merged change counts.
        self.repo.write("src/core/thing.cpp", CPP)
        self.repo.commit("mended")
        self.repo.git("checkout", "-q", "-b", "side", "HEAD^")
        self.repo.write("src/core/other.cpp", "int   side ;\n")
        self.repo.commit("side's own")
        self.repo.write("frontend/src/thing.ts", TS + "export const later = 1;\n")
        self.repo.commit("side's formatted line")
        self.repo.git("checkout", "-q", "main")
        self.repo.git("merge", "-q", "--no-ff", "-m", "merge side", "side")
        status, out = self.repo.check()
        self.assertEqual(status, 1, out)
        self.assertIn("+int side;", out)
        self.assertIn("1 of 2 changed files need formatting", out)

        # Without main the latest commit counts as well.
        self.repo.git("branch", "-m", "main", "trunk")
        status, out = self.repo.check()
        self.assertEqual(status, 1, out)
        self.assertIn("+int side;", out)

    def test_a_first_commit_and_a_shallow_clone_check_nothing(self):
        first = tempfile.mkdtemp(prefix="check-format-first-")
        try:
            repo = Repo(first)
            repo.git("init", "-q", "-b", "main")
            repo.write("scripts/check-format.py", self.repo.read("scripts/check-format.py"))
            repo.write("src/core/thing.cpp", "int   only ;\n")
            repo.commit("first")
            status, out = repo.check()
            self.assertEqual(status, 0, out)
            self.assertIn("its latest commit has no first parent here: a first commit or a shallow clone); nothing checked",
                          out)
        finally:
            shutil.rmtree(first)

        self.repo.write("src/core/thing.cpp", CPP + "int  late ;\n")
        self.repo.commit("late")
        shallow = tempfile.mkdtemp(prefix="check-format-shallow-")
        try:
            subprocess.run(["git", "clone", "-q", "--depth", "1", "file://" + self.tmp, shallow], env=GIT_ENV,
                           check=True, capture_output=True)
            status, out = Repo(shallow).check()
            self.assertEqual(status, 0, out)
            self.assertIn("HEAD is on main and its latest commit has no first parent here", out)
        finally:
            shutil.rmtree(shallow)

    def test_only_the_touched_cpp_lines_are_checked(self):
        self.branch()
        self.repo.write("src/core/thing.cpp", CPP.replace("int add(int a, int b) { return a + b; }",
                                                         "int add(int a, int b) { return a + b; }\n\nint twice(int a) { return 2*a; }"))
        self.repo.commit("twice")
        status, out = self.repo.check()
        self.assertEqual(status, 1, out)
        self.assertIn("-int twice(int a) { return 2*a; }\n+int twice(int a) { return 2 * a; }", out)
        self.assertNotIn("badly_spaced_before", out)
        self.assertIn("1 of 1 changed files need formatting", out)

        # Uncommitted edits count too; formatted, the change passes with the old line as it was.
        self.repo.write("src/core/thing.cpp", self.repo.read("src/core/thing.cpp").replace("2*a", "2 * a"))
        status, out = self.repo.check()
        self.assertEqual(status, 0, out)
        self.assertIn("int   badly_spaced_before", self.repo.read("src/core/thing.cpp"))

    def test_only_the_touched_typescript_lines_are_checked(self):
        self.branch()
        self.repo.write("frontend/src/thing.ts", TS + "export const added = {b:2}\n")
        status, out = self.repo.check()
        self.assertEqual(status, 1, out)
        self.assertIn("-export const added = {b:2}\n+export const added = { b: 2 };", out)
        self.assertNotIn("-export const alreadyThere", out)

        status, out = self.repo.check("--fix")
        self.assertEqual(status, 0, out)
        self.assertEqual(self.repo.read("frontend/src/thing.ts"), TS + "export const added = { b: 2 };\n")
        status, out = self.repo.check()
        self.assertEqual(status, 0, out)

    def test_a_moved_file_counts_only_its_edited_lines(self):
        self.branch()
        os.makedirs(os.path.join(self.tmp, "src", "lib"))
        self.repo.git("mv", "src/core/thing.cpp", "src/lib/thing.cpp")
        self.repo.write("src/lib/thing.cpp", self.repo.read("src/lib/thing.cpp").replace('"core/thing.h"', '"lib/thing.h"'))
        self.repo.commit("move")
        status, out = self.repo.check()
        self.assertEqual(status, 0, out)
        self.assertIn("1 changed lines in 1 files", out)

    def test_the_base_is_the_merge_base_and_may_be_named(self):
        self.branch()
        self.repo.write("src/core/thing.cpp", CPP + "int  late ;\n")
        self.repo.commit("late")
        # main moves on with lines of its own: they are not the branch's change.
        self.repo.git("checkout", "-q", "main")
        self.repo.write("src/core/other.cpp", "int   on_main ;\n")
        self.repo.commit("main's own")
        self.repo.git("checkout", "-q", "work")
        status, out = self.repo.check()
        self.assertEqual(status, 1, out)
        self.assertIn("+int late;", out)
        self.assertNotIn("on_main", out)
        status, out = self.repo.check("--base", "HEAD")
        self.assertEqual(status, 0, out)
        status, out = self.repo.check("--base", "no-such-ref")
        self.assertEqual(status, 2, out)
        self.assertIn("no commit named no-such-ref", out)


if __name__ == "__main__":
    unittest.main()
