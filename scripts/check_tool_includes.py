#!/usr/bin/env python3
"""Checks that no include in tool/ runs back up: the graph of the tool's own headers (each
source file counted with its header) has no cycle, and no module includes one of a layer above
its own. The layers are the libraries of tool/CMakeLists.txt, lowest first: tolvek_base,
tolvek_containers, tolvek_timeline, tolvek_tool (a header goes with its source file; one
without a source file is in the layer of its folder, tool/ itself counting as the top).
Prints what it finds; exits 1 if anything."""

import os
import re
import sys

tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tool")
include = re.compile(r'^#include "([^"]+)"', re.M)


def module(path):
    """A header and its source file are one node."""
    return os.path.splitext(os.path.relpath(path, tool))[0]


graph = {}
for root, _, files in os.walk(tool):
    for name in files:
        if not name.endswith((".h", ".cpp")):
            continue
        path = os.path.join(root, name)
        edges = graph.setdefault(module(path), set())
        with open(path, encoding="utf-8") as f:
            for target in include.findall(f.read()):
                for base in (root, tool):
                    found = os.path.normpath(os.path.join(base, target))
                    if os.path.exists(found):
                        if module(found) != module(path):
                            edges.add(module(found))
                        break

layers = ["tolvek_base", "tolvek_containers", "tolvek_timeline", "tolvek_tool"]
folder_layer = {"containers": 1, "timeline": 2}
library = re.compile(r"add_library\((\w+) STATIC([^)]*)\)", re.S)
with open(os.path.join(tool, "CMakeLists.txt"), encoding="utf-8") as f:
    layer_of = {
        os.path.splitext(src)[0]: layers.index(name)
        for name, sources in library.findall(f.read())
        if name in layers
        for src in sources.split()
    }


def layer(node):
    if node in layer_of:
        return layer_of[node]
    folder = os.path.dirname(node)
    return folder_layer.get(folder, len(layers) - 1)


upward = [(node, target) for node in sorted(graph) for target in sorted(graph[node]) if layer(target) > layer(node)]
for node, target in upward:
    print(f"include runs up a layer: {node} ({layers[layer(node)]}) -> {target} ({layers[layer(target)]})")

cycles = []
state = {}


def visit(node, stack):
    state[node] = "open"
    stack.append(node)
    for nxt in sorted(graph.get(node, ())):
        if state.get(nxt) == "open":
            cycles.append(stack[stack.index(nxt):] + [nxt])
        elif nxt not in state:
            visit(nxt, stack)
    stack.pop()
    state[node] = "done"


for node in sorted(graph):
    if node not in state:
        visit(node, [])
for cycle in cycles:
    print("include cycle: " + " -> ".join(cycle))
print(f"{len(graph)} modules, {len(cycles)} include cycles, {len(upward)} includes up a layer")
sys.exit(1 if cycles or upward else 0)
