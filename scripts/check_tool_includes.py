#!/usr/bin/env python3
"""Checks that no include in tool/ runs back up: the graph of the tool's own headers (each
source file counted with its header) has no cycle. Prints the cycles found; exits 1 if any."""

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
print(f"{len(graph)} modules, {len(cycles)} include cycles")
sys.exit(1 if cycles else 0)
