#!/usr/bin/env python3
"""Checks the link graph that `cmake --graphviz` draws for a configured build:
no cycle among the project's own targets, no target under library/ that
reaches one under host/ (the media library server sits beside the host, on the
foundation, and must build without it), no deliverable but the main program
that reaches host/ (plug-ins build on the plug-in kit), and no target under
tv/ but its tests that reaches host/. Within the host, nothing under
host/runtime/ includes or links anything of host/screens/, and nothing under
host/screens/ anything of host/controls/: the program's wiring in
host/program/ ties them together from above.

    build_graph.py [--cmake CMAKE] [--source SOURCE_DIR] BUILD_DIR

Configures BUILD_DIR again to draw the graph (into a temporary folder) and
reads BUILD_DIR/target_folders.txt and BUILD_DIR/target_roles.txt, which every
configure writes, for the folder of each target and for which targets are
deliverables and which are tests. Exits 1 and names the offending links when
the check fails, 2 when the graph cannot be drawn."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

NODE = re.compile(r'^\s*"([^"]+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"([^"]+)"\s*->\s*"([^"]+)"')

# (lower, upper): nothing in the lower folder may link anything in the upper one.
LAYERS = [("library", "host")]

# (lower, upper) folders of the host: nothing in the lower one may include or
# link anything of the upper one.
FOLDER_LOOPS = [("host/runtime", "host/screens"), ("host/screens", "host/controls")]
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
# A link is drawn with a style; an order of building alone (add_dependencies,
# a test that runs a program) without one.
LINK_EDGE = re.compile(r'^\s*"[^"]+"\s*->\s*"[^"]+"\s*\[\s*style\s*=')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".inc")


def parse_dot(text):
    """The graph as {target: set of targets it links}, by label."""
    labels = {}
    edges = []
    for line in text.splitlines():
        m = EDGE.match(line)
        if m:
            edges.append(m.groups())
            continue
        m = NODE.match(line)
        if m:
            labels[m.group(1)] = m.group(2)
    graph = {label: set() for label in labels.values()}
    for a, b in edges:
        # The legend's nodes are drawn with edges but no "nodeN" labels.
        if a in labels and b in labels:
            graph[labels[a]].add(labels[b])
    return graph


def parse_pairs(text):
    """{target: word} from "<target> <word>" lines."""
    pairs = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2:
            pairs[parts[0]] = parts[1]
    return pairs


def parse_folders(text):
    """{target: folder} from the lines of target_folders.txt."""
    return parse_pairs(text)


def cycles(graph):
    """Every group of targets that link each other (strongly connected, more
    than one target or a target linking itself), each as a sorted list."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    found = []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        work = [(root, iter(sorted(graph[root])))]
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1 or node in graph.get(node, ()):
                    found.append(sorted(group))
    return sorted(found)


def in_folder(folder, top):
    return folder == top or folder.startswith(top + "/")


def upward_paths(graph, folders, lower, upper):
    """The shortest chain of links from a target under `lower` to one under
    `upper`, for each target whose chain leaves `lower` at once (a chain
    through other targets of `lower` is named from the last of them)."""
    paths = []
    for start in sorted(t for t, f in folders.items() if in_folder(f, lower) and t in graph):
        # A target whose links all stay in `lower` is named by no chain: its
        # chain leaves through another target of `lower`.
        if all(in_folder(folders.get(child, ""), lower) for child in graph[start]):
            continue
        previous = {start: None}
        queue = [start]
        end = None
        while queue and end is None:
            nxt = []
            for node in queue:
                for child in sorted(graph.get(node, ())):
                    if child in previous:
                        continue
                    previous[child] = node
                    if in_folder(folders.get(child, ""), upper):
                        end = child
                        break
                    nxt.append(child)
                if end is not None:
                    break
            queue = nxt
        if end is not None:
            path = [end]
            while previous[path[-1]] is not None:
                path.append(previous[path[-1]])
            path.reverse()
            if not in_folder(folders.get(path[1], ""), lower):
                paths.append(path)
    return paths


# The one deliverable that is the host itself.
HOST_PROGRAM = "OVTV"
# Folders whose targets, tests aside, must not reach host/.
BESIDE_HOST = ["tv"]


def parse_roles(text):
    """{target: "deliverable" or "test"} from the lines of target_roles.txt."""
    return parse_pairs(text)


def chain_to(graph, start, is_goal):
    """The shortest chain of links from start to a target that is_goal
    accepts, as a list of targets; None when there is none."""
    previous = {start: None}
    queue = [start]
    while queue:
        nxt = []
        for node in queue:
            for child in sorted(graph.get(node, ())):
                if child in previous:
                    continue
                previous[child] = node
                if is_goal(child):
                    path = [child]
                    while previous[path[-1]] is not None:
                        path.append(previous[path[-1]])
                    return list(reversed(path))
                nxt.append(child)
        queue = nxt
    return None


def role_problems(own, folders, roles):
    """Deliverables other than the host program that reach host/, and
    targets beside the host (tests aside) that do."""
    in_host = lambda t: in_folder(folders.get(t, ""), "host")
    named = lambda path: " -> ".join(f"{t} ({folders[t]})" for t in path)
    problems = []
    for target in sorted(t for t, r in roles.items() if r == "deliverable" and t in own):
        if target == HOST_PROGRAM or in_host(target):
            continue
        path = chain_to(own, target, in_host)
        if path:
            problems.append(f"deliverable {target} links host/: {named(path)}")
    untested = {t: links for t, links in own.items() if roles.get(t) != "test"}
    for top in BESIDE_HOST:
        for path in upward_paths(untested, folders, top, "host"):
            problems.append(f"{top}/ links host/: {named(path)}")
    return problems


def folder_loop_links(dot_text, folders):
    """The chains of links from a lower folder of FOLDER_LOOPS up to its
    upper one, as lines for the reader; orders of building are no links."""
    links = "\n".join(line for line in dot_text.splitlines() if not EDGE.match(line) or LINK_EDGE.match(line))
    graph = {t: {c for c in linked if c in folders} for t, linked in parse_dot(links).items() if t in folders}
    problems = []
    for lower, upper in FOLDER_LOOPS:
        for path in upward_paths(graph, folders, lower, upper):
            chain = " -> ".join(f"{t} ({folders[t]})" for t in path)
            problems.append(f"{lower}/ links {upper}/: {chain}")
    return problems


def folder_loop_includes(source_dir):
    """Every include in a source under a lower folder of FOLDER_LOOPS that
    names a file of its upper one (paths from the source root, or relative to
    the including file), as lines for the reader."""
    problems = []
    for lower, upper in FOLDER_LOOPS:
        for folder, dirs, files in os.walk(os.path.join(source_dir, lower)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as fh:
                    for number, line in enumerate(fh, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if target.startswith("."):
                            target = os.path.relpath(os.path.normpath(os.path.join(folder, target)), source_dir)
                        if in_folder(target, upper):
                            where = os.path.relpath(path, source_dir)
                            problems.append(f"{lower}/ includes {upper}/: {where}:{number} includes {m.group(1)}")
    return problems


def check(dot_text, folders_text, roles_text=""):
    """The problems of a drawn graph, as lines for the reader (none: it holds)."""
    folders = parse_folders(folders_text)
    drawn = parse_dot(dot_text)
    # Only the project's own targets: packages and files are leaves anyway.
    own = {t: {c for c in links if c in folders} for t, links in drawn.items() if t in folders}
    problems = []
    for group in cycles(own):
        links = ", ".join(f"{a} -> {b}" for a in group for b in sorted(own[a]) if b in group)
        problems.append(f"cycle among {', '.join(group)}: {links}")
    for lower, upper in LAYERS:
        for path in upward_paths(own, folders, lower, upper):
            chain = " -> ".join(f"{t} ({folders[t]})" for t in path)
            problems.append(f"{lower}/ links {upper}/: {chain}")
    problems += role_problems(own, folders, parse_roles(roles_text))
    problems += folder_loop_links(dot_text, folders)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the source tree whose includes are checked (default: the one holding this script)")
    args = parser.parse_args()
    folders_file = os.path.join(args.build_dir, "target_folders.txt")
    with tempfile.TemporaryDirectory(prefix="solvan-graph-") as tmp:
        dot = os.path.join(tmp, "solvan.dot")
        run = subprocess.run([args.cmake, f"--graphviz={dot}", args.build_dir],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0 or not os.path.exists(dot) or not os.path.exists(folders_file):
            sys.stdout.write(run.stdout)
            print(f"build_graph: could not draw the graph of {args.build_dir}")
            return 2
        with open(dot) as fh:
            dot_text = fh.read()
    with open(folders_file) as fh:
        folders_text = fh.read()
    roles_file = os.path.join(args.build_dir, "target_roles.txt")
    roles_text = ""
    if os.path.exists(roles_file):
        with open(roles_file) as fh:
            roles_text = fh.read()
    problems = check(dot_text, folders_text, roles_text) + folder_loop_includes(args.source)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"build_graph: {len(parse_folders(folders_text))} targets, no cycle, no upward link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
