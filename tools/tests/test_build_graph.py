"""Tests of the build-graph check: cycles among the project's targets and
links from library/ up to host/ are found, however long the chain, and
packages or files the graph also draws count for neither; deliverables other
than the main program, and tv/ outside its tests, must not reach host/."""

import os
import sys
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


if __name__ == "__main__":
    unittest.main()
