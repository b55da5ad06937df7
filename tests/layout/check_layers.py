#!/usr/bin/env python3
"""Checks the layering of the source tree from its #include lines.

Layers, from the bottom: lib/ (runtime support), src/regex (the
regular-expression engine, which knows nothing of the macro language),
src/ground, src/engine, src/builtins, and the driver (src/qd.cpp). A file may include files of its
own layer and of the layers below it, never above; nothing includes the
driver. Within src/, modules (a header with its source file) must not
include one another in a circle, and a bare include (no directory) must
name a file of lib/ or the generated config.h. Prints every violation and
exits 1 when there is one.

Usage: check_layers.py [ROOT]   (ROOT defaults to the repository root)
"""
import os
import re
import sys

LAYERS = {"lib": 0, "regex": 1, "ground": 2, "engine": 3, "builtins": 4, "driver": 5}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(root, path):
    rel = os.path.relpath(path, root)
    parts = rel.split(os.sep)
    if parts[0] == "lib":
        return "lib"
    if parts[0] == "src":
        if len(parts) == 2:
            return "driver"
        return parts[1] if parts[1] in LAYERS else None
    return None


def module_of(root, path):
    rel = os.path.relpath(path, root)
    return os.path.splitext(rel)[0]


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    problems = []
    edges = {}
    files = []
    for top in ("src", "lib"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    files.append(os.path.join(dirpath, name))
    for path in sorted(files):
        layer = layer_of(root, path)
        rel = os.path.relpath(path, root)
        if layer is None:
            problems.append(f"{rel}: not in any layer (src/regex, src/ground, src/engine, src/builtins, lib)")
            continue
        if layer == "driver" and path.endswith(".h"):
            problems.append(f"{rel}: the driver has no header; nothing includes it")
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            if "/" in included:
                target = os.path.join(root, "src", included)
            elif included == "config.h":
                continue
            else:
                target = os.path.join(root, "lib", included)
            if not os.path.exists(target):
                problems.append(f"{rel}: includes \"{included}\", which is no file of src/ or lib/")
                continue
            target_layer = layer_of(root, target)
            if LAYERS[target_layer] > LAYERS[layer]:
                problems.append(f"{rel}: includes \"{included}\" of the {target_layer} layer, "
                                f"above its own ({layer})")
            if target_layer == "driver":
                problems.append(f"{rel}: includes the driver")
            a, b = module_of(root, path), module_of(root, target)
            if a != b and layer != "lib":
                edges.setdefault(a, set()).add(b)

    # Circles among the modules of src/: a depth-first search for back edges.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):] + [nxt]
                problems.append("modules include one another in a circle: " + " -> ".join(cycle))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node)

    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"layers: {len(files)} files, no upward include, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
