#!/usr/bin/env python3
"""Checks the lines a change touches against the formats the code follows.

C++ (.h, .cpp, .hpp, .cc, .c) is checked with .clang-format (Google style, 120 columns)
through Debian's clang-format; the front end's TypeScript and JavaScript (frontend/) with
frontend/.prettierrc.json through the front end's own Prettier. Lines the change does not
touch are never checked, so older code keeps the shape it has until someone edits it.

The change is the working tree (committed or not) against a base: --base REF when given,
else the merge base of HEAD and main (of HEAD and origin/main when there is no main), so
a branch is checked for everything it adds to main. Where that merge base is HEAD itself
(on main, as CI runs it, or on a branch not yet ahead of main), and where there is no main
at all, the base is the latest commit's first parent (HEAD^1): the lines that commit and
any edits not yet committed changed. Without a base (no git checkout, a first commit, a
shallow clone that lacks the commit needed) nothing is checked, and the check says so. A
renamed or moved file counts only its edited lines; files git does not track yet are not
checked.

A touched C++ line is checked as clang-format formats the lines it is given (with their
whole statement, their include block); a touched TypeScript line as Prettier formats the
whole file, where its edits meet the touched lines.

Usage: check-format.py [--base REF] [--fix]
  --base REF  compare with REF instead of the merge base with main
  --fix       write the touched lines as the formatters want them (nothing else changes)
Exit status: 0 when every touched line is formatted (or nothing was checked), 1 when some
are not (their diff is printed), 2 when the check cannot run: the named base does not
exist, or a formatter that the change needs is missing.
"""
import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys

CPP_EXTENSIONS = (".h", ".cpp", ".hpp", ".cc", ".c")
WEB_EXTENSIONS = (".ts", ".tsx", ".mts", ".cts", ".js", ".mjs", ".cjs")
FRONTEND = "frontend/"
PRETTIER_HELPER = "frontend/scripts/prettier-format.mjs"
HUNK = re.compile(r"^@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@")


class Unavailable(Exception):
    """A formatter the change needs is not installed."""


def git(root, *args):
    # No optional locks: the check may run beside other git commands in the same tree.
    env = dict(os.environ, GIT_OPTIONAL_LOCKS="0")
    return subprocess.run(["git", "-C", root, *args], capture_output=True, text=True, env=env)


def find_base(root, explicit):
    """The commit to compare with and a description of it, or (None, reason)."""
    if explicit:
        found = git(root, "rev-parse", "--verify", "--quiet", explicit + "^{commit}")
        if found.returncode != 0:
            return None, "no commit named " + explicit
        return found.stdout.strip(), explicit
    head = git(root, "rev-parse", "--verify", "--quiet", "HEAD^{commit}")
    if head.returncode != 0:
        return None, "there is no commit yet"
    for name in ("main", "origin/main"):
        if git(root, "rev-parse", "--verify", "--quiet", name + "^{commit}").returncode != 0:
            continue
        merge_base = git(root, "merge-base", "HEAD", name)
        if merge_base.returncode != 0:
            return None, "HEAD and {} have no merge base here".format(name)
        commit = merge_base.stdout.strip()
        if commit != head.stdout.strip():
            return commit, "the merge base of HEAD and {} ({})".format(name, commit[:10])
        return latest_commit_base(root, "HEAD is on " + name)
    return latest_commit_base(root, "there is no main or origin/main")


def latest_commit_base(root, why):
    """The latest commit's first parent as the base, or (None, reason)."""
    parent = git(root, "rev-parse", "--verify", "--quiet", "HEAD^1^{commit}")
    if parent.returncode != 0:
        return None, "{} and its latest commit has no first parent here: a first commit or a shallow clone".format(why)
    commit = parent.stdout.strip()
    return commit, "the latest commit's first parent (HEAD^1, {})".format(commit[:10])


def touched_lines(root, base):
    """{path: set of touched line numbers (1-based, in the working tree's file)}."""
    diff = git(root, "-c", "core.quotePath=false", "diff", "-M", "-U0", "--no-color", "--no-ext-diff",
               "--diff-filter=AMR", "--src-prefix=a/", "--dst-prefix=b/", base, "--")
    if diff.returncode != 0:
        raise RuntimeError("git diff failed: " + diff.stderr.strip())
    touched = {}
    path = None
    for line in diff.stdout.splitlines():
        if line.startswith("+++ "):
            path = line[6:] if line.startswith("+++ b/") else None
            continue
        match = HUNK.match(line)
        if not match or path is None:
            continue
        start = int(match.group(1))
        count = 1 if match.group(2) is None else int(match.group(2))
        # A hunk that only removes lines touches the line before the gap.
        lines = range(start, start + count) if count > 0 else ([start] if start > 0 else [])
        touched.setdefault(path, set()).update(lines)
    return {p: lines for p, lines in touched.items() if lines}


def line_ranges(lines):
    """Sorted line numbers as (first, last) runs."""
    runs = []
    for n in sorted(lines):
        if runs and n == runs[-1][1] + 1:
            runs[-1][1] = n
        else:
            runs.append([n, n])
    return [(first, last) for first, last in runs]


def format_cpp(root, paths, touched):
    """{path: text with its touched lines as clang-format writes them}."""
    binary = os.environ.get("CLANG_FORMAT") or shutil.which("clang-format")
    if not binary:
        raise Unavailable("clang-format is not installed (Debian's clang-format package; scripts/setup.sh installs it)")
    result = {}
    for path in paths:
        ranges = ["--lines={}:{}".format(first, last) for first, last in line_ranges(touched[path])]
        run = subprocess.run([binary, "--style=file", *ranges, os.path.join(root, path)], capture_output=True, text=True)
        if run.returncode != 0:
            raise RuntimeError("clang-format failed on {}: {}".format(path, run.stderr.strip()))
        result[path] = run.stdout
    return result


def format_web(root, paths, touched, originals):
    """{path: text with Prettier's edits applied where they meet the touched lines}."""
    node = shutil.which("node")
    if not node or not os.path.isdir(os.path.join(root, FRONTEND, "node_modules", "prettier")):
        raise Unavailable("the front end's Prettier is not installed (run scripts/setup.sh, or npm ci in frontend/)")
    relative = [path[len(FRONTEND):] for path in paths]
    run = subprocess.run([node, os.path.join(root, PRETTIER_HELPER), *relative], cwd=os.path.join(root, FRONTEND),
                         capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError("Prettier failed: " + (run.stderr.strip() or run.stdout.strip()))
    result = {}
    for entry in json.loads(run.stdout):
        path = FRONTEND + entry["file"]
        if "error" in entry:
            raise RuntimeError("Prettier cannot format {}: {}".format(path, entry["error"]))
        result[path] = apply_where_touched(originals[path], entry["formatted"], touched[path])
    return result


def edits(old, new):
    """The formatter's edits as (first, end, new lines): old lines first..end-1 (0-based)
    become the new lines. A stretch of lines replaced by as many is one edit a line, so
    that a line beside a touched one is not taken along with it."""
    found = []
    for tag, i1, i2, j1, j2 in difflib.SequenceMatcher(None, old, new, autojunk=False).get_opcodes():
        if tag == "equal":
            continue
        if tag == "replace" and i2 - i1 == j2 - j1:
            found.extend((i, i + 1, [line]) for i, line in zip(range(i1, i2), new[j1:j2]) if old[i] != line)
        else:
            found.append((i1, i2, new[j1:j2]))
    return found


def apply_where_touched(original, formatted, touched):
    """`original` with those of the formatter's edits that meet a touched line."""
    old = original.splitlines(keepends=True)
    out = []
    at = 0
    for first, end, lines in edits(old, formatted.splitlines(keepends=True)):
        # Lines first+1..end (1-based) are replaced; an insertion stands between two lines.
        span = range(first + 1, end + 1) if end > first else (first, first + 1)
        if not any(n in touched for n in span):
            continue
        out.extend(old[at:first])
        out.extend(lines)
        at = end
    out.extend(old[at:])
    return "".join(out)


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8", newline="") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", help="compare with this commit instead of the merge base with main")
    parser.add_argument("--fix", action="store_true", help="write the touched lines as the formatters want them")
    args = parser.parse_args()

    here = os.path.dirname(os.path.abspath(__file__))
    top = git(here, "rev-parse", "--show-toplevel")
    if top.returncode != 0:
        print("format check: not a git checkout; nothing checked")
        return 0
    root = top.stdout.strip()
    base, about = find_base(root, args.base)
    if base is None and args.base:
        print("format check: {}".format(about), file=sys.stderr)
        return 2
    if base is None:
        print("format check: no base to compare with ({}); nothing checked".format(about))
        return 0

    touched = touched_lines(root, base)
    cpp = sorted(p for p in touched if p.endswith(CPP_EXTENSIONS))
    web = sorted(p for p in touched if p.startswith(FRONTEND) and p.endswith(WEB_EXTENSIONS)
                 and "/node_modules/" not in p)
    checked = cpp + web
    originals = {path: read(root, path) for path in checked}
    try:
        formatted = {}
        if cpp:
            formatted.update(format_cpp(root, cpp, touched))
        if web:
            formatted.update(format_web(root, web, touched, originals))
    except Unavailable as missing:
        print("format check: cannot check the changed lines: {}".format(missing), file=sys.stderr)
        return 2

    wrong = [path for path in checked if formatted[path] != originals[path]]
    lines = sum(len(touched[path]) for path in checked)
    if not wrong:
        print("format check: {} changed lines in {} files against {}: formatted".format(lines, len(checked), about))
        return 0
    for path in wrong:
        sys.stdout.writelines(difflib.unified_diff(originals[path].splitlines(keepends=True),
                                                   formatted[path].splitlines(keepends=True),
                                                   "a/" + path, "b/" + path, n=1))
    if args.fix:
        for path in wrong:
            with open(os.path.join(root, path), "w", encoding="utf-8", newline="") as f:
                f.write(formatted[path])
        print("format check: rewrote the changed lines of {} files (above) against {}".format(len(wrong), about))
        return 0
    print("format check: {} of {} changed files need formatting on their changed lines (the diff above, against {});"
          " scripts/check-format.py --fix writes it".format(len(wrong), len(checked), about))
    return 1


if __name__ == "__main__":
    sys.exit(main())
