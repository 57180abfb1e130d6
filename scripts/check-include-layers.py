#!/usr/bin/env python3
"""Fails when the includes between the top-level folders of src/ break their one-way order.

Each top-level folder of src/ is one node, and an include "X/..." from a file in folder A
is an edge A -> X: two folders that include each other, or any longer circle, fail.
Besides circles it refuses the edges that break the order
core <- platform <- subsystems <- hosts <- app: core includes only core, platform (the
stand-ins for desktop services) only core, only app includes hosts (the desktop shell
and the test host's bridge, which include the subsystems they serve), and nothing
includes app.

Inside src/audio/, whose subfolders are the floors of one subsystem, the subfolders are
checked the same way for circles, the files directly in src/audio/ counting as one more
node ("audio/"). With no circle the check prints the floors it finds, from the bottom: a
folder's floor is one above the highest of the folders it includes (a folder that
includes none of them is on the lowest). With --map FILE (src/README.md) it also fails
unless FILE holds that sentence (line breaks and runs of spaces counting as one space),
so the map says what the includes are.

Usage: check-include-layers.py [SRC_DIR] [--map FILE]   (default: src/ next to this
script's folder)
Each fault is printed with the first include that shows it ("file:line: #include ...");
the exit status is 1 when there is one, else 0.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


# Top-level folders whose own subfolders must not include each other in a circle either.
CHECKED_INSIDE = ("audio",)


def node_of(relative):
    return relative.split("/")[0]


def inner_node_of(relative):
    """The subfolder of a checked folder that holds a file ("audio/capture"), the folder
    itself for a file directly in it ("audio/"), None for a file of another folder."""
    parts = relative.split("/")
    if parts[0] not in CHECKED_INSIDE:
        return None
    return f"{parts[0]}/{parts[1]}" if len(parts) > 2 else f"{parts[0]}/"


def collect(src, node=node_of):
    edges = {}  # (from, to) -> first "file:line: include" seen
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cpp", ".hpp", ".inc")):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, src).replace(os.sep, "/")
            here = node(relative)
            if here is None:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if "/" not in target or not os.path.exists(os.path.join(src, target)):
                        continue
                    there = node(target)
                    if there is not None and there != here:
                        edges.setdefault((here, there), f"{relative}:{number}: #include \"{target}\"")
    return edges


def find_cycles(nodes, edges):
    """Strongly connected components with more than one node (Tarjan)."""
    graph = {n: sorted(b for (a, b) in edges if a == n) for n in nodes}
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                result.append(sorted(component))

    sys.setrecursionlimit(10000)
    for n in sorted(nodes):
        if n not in index:
            visit(n)
    return result


def layer_faults(edges):
    faults = []
    for (a, b), where in sorted(edges.items()):
        if b == "app":
            faults.append(f"{where}: nothing below the program entry includes src/app")
        elif a == "core":
            faults.append(f"{where}: core includes only core")
        elif a == "platform" and b != "core":
            faults.append(f"{where}: a platform stand-in includes only core and other stand-ins")
        elif b == "hosts" and a != "app":
            faults.append(f"{where}: only the program entry in src/app includes src/hosts")
    return faults


# Walls inside a folder, (folder, inner folder): the files of the folder outside the inner
# folder never include it. The speech engine's model catalogue (parakeet_engine/catalogue/)
# uses the model runtime around it; no file of the runtime includes the catalogue.
INNER_WALLS = [("parakeet_engine", "parakeet_engine/catalogue")]


def inner_wall_faults(src):
    faults = []
    for outer, inner in INNER_WALLS:
        for root, _, files in os.walk(os.path.join(src, outer)):
            relative_root = os.path.relpath(root, src).replace(os.sep, "/")
            if relative_root == inner or relative_root.startswith(inner + "/"):
                continue
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".hpp", ".inc")):
                    continue
                relative = f"{relative_root}/{name}"
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(1).startswith(inner + "/"):
                            faults.append(f"{relative}:{number}: #include \"{m.group(1)}\": "
                                          f"{inner}/ uses the rest of {outer}/, never the other way")
    return faults


def floors(src, folder, inner_edges):
    """The floors of `folder`'s subfolders and its own files ("audio/"), from the bottom,
    each a sorted list; the edges must make no circle."""
    nodes = {f"{folder}/"} | {f"{folder}/{name}" for name in os.listdir(os.path.join(src, folder))
                               if os.path.isdir(os.path.join(src, folder, name))}
    below = {n: {b for (a, b) in inner_edges if a == n} for n in nodes}
    level = {}

    def floor_of(n):
        if n not in level:
            level[n] = 1 + max((floor_of(m) for m in below[n]), default=-1)
        return level[n]

    found = {}
    for n in nodes:
        found.setdefault(floor_of(n), []).append(n)
    return [sorted(found[k]) for k in sorted(found)]


def floors_sentence(folder, found):
    def name(node):
        return f"the files directly in src/{folder}/" if node.endswith("/") else node.split("/", 1)[1]

    def listed(names):
        return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " and " + names[-1]

    return (f"The include check finds these floors of src/{folder}/, from the bottom: "
            + "; ".join(listed([name(n) for n in level]) for level in found) + ".")


def map_says(map_file, sentence):
    with open(map_file, encoding="utf-8") as f:
        text = " ".join(f.read().split())
    return sentence in text


def main():
    args = sys.argv[1:]
    map_file = None
    if "--map" in args:
        at = args.index("--map")
        map_file = args[at + 1] if at + 1 < len(args) else None
        del args[at:at + 2]
        if map_file is None:
            print("--map needs a file")
            return 2
    src = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    edges = collect(src)
    nodes = {a for a, _ in edges} | {b for _, b in edges}
    inner_edges = collect(src, inner_node_of)
    inner_nodes = {a for a, _ in inner_edges} | {b for _, b in inner_edges}
    failed = False
    for component in find_cycles(nodes, edges) + find_cycles(inner_nodes, inner_edges):
        failed = True
        print("include circle between " + ", ".join(component) + ":")
        members = set(component)
        for (a, b), where in sorted({**edges, **inner_edges}.items()):
            if a in members and b in members:
                print(f"  {a} -> {b}   ({where})")
    for fault in layer_faults(edges) + inner_wall_faults(src):
        failed = True
        print(fault)
    if failed:
        return 1
    print(f"include layers: {len(nodes)} folders, {len(edges)} folder edges, "
          f"{len(inner_nodes)} folders inside {', '.join(CHECKED_INSIDE)}, {len(inner_edges)} edges among them, no circle")
    sentences = [floors_sentence(folder, floors(src, folder, inner_edges))
                 for folder in CHECKED_INSIDE if os.path.isdir(os.path.join(src, folder))]
    for sentence in sentences:
        print(sentence)
    if map_file:
        try:
            unsaid = [sentence for sentence in sentences if not map_says(map_file, sentence)]
        except OSError as e:
            print(f"cannot read the map {map_file}: {e.strerror}")
            return 1
        for sentence in unsaid:
            print(f"{map_file} does not say what the includes are: it must hold the sentence above, \"{sentence}\"")
        if unsaid:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
