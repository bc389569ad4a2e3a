"""Tests of the build-graph check: cycles among the project's targets and
links from library/ up to host/ are found, however long the chain, and
packages or files the graph also draws count for neither; deliverables other
than the main program, and tv/ outside its tests, must not reach host/; within
the host, includes and links from host/runtime/ into host/screens/ and from
host/screens/ into host/controls/ are found."""

import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import build_graph  # noqa: E402

FOLDERS = """\
solvan_foundation_db foundation/db
solvan_runtime_bus host/runtime/bus
solvan_library_core library
SolvanLibrary library
library_tests library
solvan_tv_update tv/engine/update
solvan_tv_xmltv tv/engine/xmltv
solvan_tv_listings_update tv/engine/update
solvan_tv_programs tv/engine/programs
solvan_tv_schedule tv/engine/schedule
OVTV host/runtime/program
solvan_plugin_kit foundation/plugin_kit
KitSample foundation/plugin_kit/tests
SolvanTV tv/engine
tv_manager_tests tv/engine/manager
"""

ROLES = """\
OVTV deliverable
SolvanLibrary deliverable
SolvanTV deliverable
KitSample deliverable
tv_manager_tests test
library_tests test
"""


def dot(*edges):
    """A graph as cmake --graphviz writes it, with its legend."""
    names = sorted({n for e in edges for n in e})
    ids = {n: f"node{i}" for i, n in enumerate(names)}
    lines = ['digraph "Solvan" {', "subgraph clusterLegend {",
             '  legendNode0 [ label = "Executable", shape = egg ];',
             '  legendNode1 [ label = "Static Library", shape = octagon ];',
             "  legendNode0 -> legendNode1 [ style = solid ];", "}"]
    lines += [f'    "{ids[n]}" [ label = "{n}", shape = octagon ];' for n in names]
    lines += [f'    "{ids[a]}" -> "{ids[b]}" [ style = dotted ] // {a} -> {b}' for a, b in edges]
    return "\n".join(lines + ["}"]) + "\n"


# Edges of a graph that holds: the layers in order, packages linked anywhere.
SOUND = [
    ("OVTV", "solvan_runtime_bus"), ("solvan_runtime_bus", "solvan_foundation_db"),
    ("SolvanLibrary", "solvan_library_core"), ("solvan_library_core", "solvan_foundation_db"),
    ("library_tests", "SolvanLibrary"), ("solvan_foundation_db", "SQLite::SQLite3"),
    ("solvan_tv_listings_update", "solvan_tv_xmltv"), ("solvan_tv_listings_update", "solvan_tv_update"),
    ("solvan_tv_xmltv", "solvan_tv_update"), ("solvan_tv_schedule", "solvan_tv_programs"),
    ("solvan_tv_update", "solvan_plugin_kit"), ("solvan_runtime_bus", "solvan_plugin_kit"),
    ("KitSample", "solvan_plugin_kit"), ("SolvanTV", "solvan_tv_listings_update"),
    ("tv_manager_tests", "solvan_tv_schedule"),
]


class CheckTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("sound graph", [], []),
            ("two targets linking each other", [("solvan_tv_programs", "solvan_tv_schedule")],
             ["cycle among solvan_tv_programs, solvan_tv_schedule: "
              "solvan_tv_programs -> solvan_tv_schedule, solvan_tv_schedule -> solvan_tv_programs"]),
            ("three targets in a ring", [("solvan_tv_update", "solvan_tv_listings_update")],
             ["cycle among solvan_tv_listings_update, solvan_tv_update, solvan_tv_xmltv: "
              "solvan_tv_listings_update -> solvan_tv_update, solvan_tv_listings_update -> solvan_tv_xmltv, "
              "solvan_tv_update -> solvan_tv_listings_update, solvan_tv_xmltv -> solvan_tv_update"]),
            ("a target linking itself", [("solvan_tv_update", "solvan_tv_update")],
             ["cycle among solvan_tv_update: solvan_tv_update -> solvan_tv_update"]),
            ("library links host directly", [("solvan_library_core", "solvan_runtime_bus")],
             ["library/ links host/: solvan_library_core (library) -> solvan_runtime_bus (host/runtime/bus)"]),
            # A chain is named from where it leaves library/.
            ("library reaches host through tv",
             [("solvan_library_core", "solvan_tv_update"), ("solvan_tv_update", "solvan_runtime_bus")],
             ["library/ links host/: solvan_library_core (library) -> solvan_tv_update (tv/engine/update) -> "
              "solvan_runtime_bus (host/runtime/bus)",
              "tv/ links host/: solvan_tv_update (tv/engine/update) -> solvan_runtime_bus (host/runtime/bus)"]),
            # Packages are not ours: a loop through one is none of our cycles.
            ("loop through a package", [("SQLite::SQLite3", "solvan_foundation_db")], []),
            ("host links library", [("OVTV", "SolvanLibrary")], []),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                self.assertEqual(build_graph.check(dot(*(SOUND + extra)), FOLDERS), expected)

    def test_only_the_host_program_and_tests_may_link_host(self):
        cases = [
            # The sample plug-in of the kit's tests, linked against the host's bus.
            ("plug-in links host", [("KitSample", "solvan_runtime_bus")],
             ["deliverable KitSample links host/: KitSample (foundation/plugin_kit/tests) -> "
              "solvan_runtime_bus (host/runtime/bus)"]),
            ("plug-in reaches host through the foundation", [("solvan_plugin_kit", "solvan_runtime_bus")],
             ["cycle among solvan_plugin_kit, solvan_runtime_bus: solvan_plugin_kit -> solvan_runtime_bus, "
              "solvan_runtime_bus -> solvan_plugin_kit",
              "deliverable KitSample links host/: KitSample (foundation/plugin_kit/tests) -> "
              "solvan_plugin_kit (foundation/plugin_kit) -> solvan_runtime_bus (host/runtime/bus)",
              "deliverable SolvanTV links host/: SolvanTV (tv/engine) -> solvan_tv_listings_update "
              "(tv/engine/update) -> solvan_tv_update (tv/engine/update) -> solvan_plugin_kit "
              "(foundation/plugin_kit) -> solvan_runtime_bus (host/runtime/bus)",
              "tv/ links host/: solvan_tv_update (tv/engine/update) -> solvan_plugin_kit (foundation/plugin_kit) -> "
              "solvan_runtime_bus (host/runtime/bus)"]),
            # A library of the TV engine that no deliverable links yet still fails.
            ("tv library links host", [("solvan_tv_schedule", "solvan_runtime_bus")],
             ["tv/ links host/: solvan_tv_schedule (tv/engine/schedule) -> solvan_runtime_bus (host/runtime/bus)"]),
            ("the host program links host", [("OVTV", "solvan_tv_schedule")], []),
            ("a test of the TV engine links host", [("tv_manager_tests", "solvan_runtime_bus")], []),
            ("the media library server reaches host", [("solvan_library_core", "solvan_runtime_bus")],
             ["library/ links host/: solvan_library_core (library) -> solvan_runtime_bus (host/runtime/bus)",
              "deliverable SolvanLibrary links host/: SolvanLibrary (library) -> solvan_library_core (library) -> "
              "solvan_runtime_bus (host/runtime/bus)"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                self.assertEqual(build_graph.check(dot(*(SOUND + extra)), FOLDERS, ROLES), expected)

    def test_long_chain_cycle_is_found_without_deep_recursion(self):
        names = [f"t{i}" for i in range(3000)]
        folders = "".join(f"{n} tv\n" for n in names)
        edges = list(zip(names, names[1:])) + [(names[-1], names[0])]
        problems = build_graph.check(dot(*edges), folders)
        self.assertEqual(len(problems), 1)
        self.assertTrue(problems[0].startswith("cycle among t0, t1, t10, "))


HOST_FOLDERS = """\
solvan_runtime_bus host/runtime/bus
solvan_runtime_program host/runtime/program
runtime_main_tests host/runtime/program
solvan_screens_screen host/screens/screen
solvan_screens_window host/screens/window
screens_window_tests host/screens/window
solvan_controls_grid host/controls/grid
solvan_controls_types host/controls/types
solvan_program host/program
OVTV host/program
solvan_test_screens testing
"""

# The host's layers in order, tied together by the program from above.
HOST_SOUND = [
    ("OVTV", "solvan_program"), ("solvan_program", "solvan_runtime_program"),
    ("solvan_program", "solvan_screens_window"), ("solvan_program", "solvan_controls_types"),
    ("solvan_controls_types", "solvan_controls_grid"), ("solvan_controls_grid", "solvan_screens_screen"),
    ("solvan_screens_window", "solvan_screens_screen"), ("solvan_screens_screen", "solvan_runtime_bus"),
    ("solvan_runtime_program", "solvan_runtime_bus"), ("runtime_main_tests", "solvan_runtime_program"),
    ("screens_window_tests", "solvan_screens_window"), ("solvan_test_screens", "solvan_screens_screen"),
]


class FolderLoopLinkTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("sound host", [], []),
            ("runtime links screens", [("solvan_runtime_program", "solvan_screens_window")],
             ["host/runtime/ links host/screens/: solvan_runtime_program (host/runtime/program) -> "
              "solvan_screens_window (host/screens/window)"]),
            ("screens link controls", [("solvan_screens_window", "solvan_controls_types")],
             ["host/screens/ links host/controls/: solvan_screens_window (host/screens/window) -> "
              "solvan_controls_types (host/controls/types)"]),
            # A runtime test reaching the screens through shared test support is caught too.
            ("runtime test through testing/", [("runtime_main_tests", "solvan_test_screens")],
             ["host/runtime/ links host/screens/: runtime_main_tests (host/runtime/program) -> "
              "solvan_test_screens (testing) -> solvan_screens_screen (host/screens/screen)"]),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                self.assertEqual(build_graph.check(dot(*(HOST_SOUND + extra)), HOST_FOLDERS), expected)

    def test_a_test_that_runs_the_program_does_not_link_it(self):
        # add_dependencies draws its edge without a style.
        text = dot(*HOST_SOUND)
        node = {label: n for n, label in re.findall(r'"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', text)}
        head, tail = text.rsplit("}", 1)
        text = f'{head}    "{node["runtime_main_tests"]}" -> "{node["OVTV"]}"\n}}{tail}'
        self.assertEqual(build_graph.check(text, HOST_FOLDERS), [])


class FolderLoopIncludeTest(unittest.TestCase):
    # A small tree whose includes all go down or sideways.
    SOUND = {
        "host/runtime/program/main_object.cpp": '#include "host/runtime/bus/message.h"\n',
        "host/screens/window/screen_engine.cpp": '#include "host/runtime/program/screen_engine.h"\n'
                                                 '// #include "host/controls/types/control_types.h"\n',
        "host/controls/grid/grid.cpp": '#include "host/screens/controls/base_control.h"\n',
        "host/program/main.cpp": '#include "host/screens/window/screen_engine.h"\n'
                                 '#include "host/controls/types/control_types.h"\n',
        "host/screens/window/notes.txt": '#include "host/controls/grid/grid.h"\n',
    }

    def problems(self, extra):
        with tempfile.TemporaryDirectory(prefix="solvan-graph-test-") as root:
            # The extra lines follow a file's sound ones.
            for files in (self.SOUND, extra):
                for rel, text in files.items():
                    path = os.path.join(root, rel)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "a") as fh:
                        fh.write(text)
            return build_graph.folder_loop_includes(root)

    def test_cases(self):
        cases = [
            ("sound tree", {}, []),
            ("runtime includes screens", {
                "host/runtime/program/main_object.cpp": '  #  include "host/screens/window/screen_engine.h"\n'},
             ["host/runtime/ includes host/screens/: host/runtime/program/main_object.cpp:2 includes "
              "host/screens/window/screen_engine.h"]),
            ("a runtime test includes screens", {
                "host/runtime/builtins/tests/env.h": '#pragma once\n#include "host/screens/screen/solvan_screen.h"\n'},
             ["host/runtime/ includes host/screens/: host/runtime/builtins/tests/env.h:2 includes "
              "host/screens/screen/solvan_screen.h"]),
            ("screens include controls by a relative path", {
                "host/screens/window/screen_form.h": '#include "../../controls/types/control_types.h"\n'},
             ["host/screens/ includes host/controls/: host/screens/window/screen_form.h:1 includes "
              "../../controls/types/control_types.h"]),
            # A folder whose name only begins like the upper one is not in it.
            ("a look-alike folder", {
                "host/runtime/bus/bus.cpp": '#include "host/screensaver/idle.h"\n'}, []),
        ]
        for name, extra, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.problems(extra), expected)

    def test_the_source_tree_holds(self):
        self.assertEqual(build_graph.folder_loop_includes(os.path.dirname(os.path.dirname(HERE))), [])


if __name__ == "__main__":
    unittest.main()
