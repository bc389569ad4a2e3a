"""Tests of the plug-in description check: the descriptions of the tree hold
the ids of the interface sources, and a class id changed in the sources
changes the generated constant and fails the check of a description that
still holds the old id."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import idlc  # noqa: E402
import plugin_ids  # noqa: E402

SOURCES = sorted(glob.glob(os.path.join(ROOT, "interfaces", "*.idl")))
DESCRIPTIONS = [os.path.join(ROOT, "tv", "engine", "manager", "SolvanTV.plugin"),
                os.path.join(ROOT, "themes", "default", "default.plugin")]
OLD = "{BF713D65-4126-413B-B411-8CD5C38B1DC7}"
NEW = "{BF713D65-4126-413B-B411-8CD5C38B1DC8}"


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as fh:
        fh.write(text)
    return path


class PluginIdsTest(unittest.TestCase):
    def test_the_trees_descriptions_hold_their_classes_ids(self):
        for path in DESCRIPTIONS:
            with self.subTest(os.path.basename(path)):
                plugin_ids.check(path, SOURCES)

    def test_a_changed_class_id_reaches_the_constant_and_fails_the_old_description(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "interfaces")
            os.mkdir(src)
            for path in SOURCES:
                shutil.copy(path, src)
            tv = os.path.join(src, "tv.idl")
            with open(tv) as fh:
                text = fh.read()
            self.assertEqual(text.count(OLD), 1)
            with open(tv, "w") as fh:
                fh.write(text.replace(OLD, NEW))
            out = os.path.join(tmp, "out")
            idlc.compile_sources([tv], out, os.path.join(tmp, "SolvanTV.tlb"), "FindTVInvokeTable",
                                 [os.path.join(src, "host.idl"), os.path.join(src, "library.idl")])
            with open(os.path.join(out, "interfaces", "tv.h")) as fh:
                header = fh.read()
            self.assertIn('CLSID_TVScheduleManagerPlugin = solvan::com::MakeGuid("%s");' % NEW, header)
            self.assertNotIn(OLD, header)
            # The build step: the tool exits 1 and names the file, the class and both ids.
            run = subprocess.run([sys.executable, "-B", os.path.join(ROOT, "tools", "plugin_ids.py"), DESCRIPTIONS[0]]
                                 + sorted(glob.glob(os.path.join(src, "*.idl"))), capture_output=True, text=True)
            self.assertEqual(run.returncode, 1, run.stderr)
            for part in ("SolvanTV.plugin", "TVScheduleManagerPlugin", OLD, NEW, "tv.idl"):
                self.assertIn(part, run.stderr)

    def test_descriptions_without_a_matching_class_are_refused(self):
        idl = ('library L {11111111-2222-3333-4444-555555555555} version 1.0;\n'
               '[plugin("Player")] class Player {AAAAAAAA-0000-0000-0000-00000000000C};\n'
               'class Plain {AAAAAAAA-0000-0000-0000-00000000000D};\n')
        head = '<?xml version="1.0"?>\n<plugin-description version="1">'
        cases = [
            ("lower-case digits pass", head + "<plugin-name>Player</plugin-name>"
             "<plugin-id>{aaaaaaaa-0000-0000-0000-00000000000c}</plugin-id></plugin-description>", None),
            ("another class's id", head + "<plugin-name>Player</plugin-name>"
             "<plugin-id>{AAAAAAAA-0000-0000-0000-00000000000D}</plugin-id></plugin-description>",
             "plugin-id {AAAAAAAA-0000-0000-0000-00000000000D} is stale: class Player is "
             "{AAAAAAAA-0000-0000-0000-00000000000C}"),
            ("no class is the plug-in", head + "<plugin-name>Recorder</plugin-name>"
             "<plugin-id>{AAAAAAAA-0000-0000-0000-00000000000D}</plugin-id></plugin-description>",
             'no class of the interface sources is the plug-in "Recorder"'),
            ("no plug-in id", head + "<plugin-name>Player</plugin-name></plugin-description>", "holds no plugin-id"),
            ("another document", '<?xml version="1.0"?>\n<configuration/>', "not plugin-description"),
            ("not well-formed", head + "<plugin-name>Player", "cannot be read as a plug-in description"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            source = write(tmp, "a.idl", idl)
            for name, text, expect in cases:
                with self.subTest(name):
                    path = write(tmp, "x.plugin", text)
                    if expect is None:
                        plugin_ids.check(path, [source])
                        continue
                    with self.assertRaises(plugin_ids.PluginIdError) as cm:
                        plugin_ids.check(path, [source])
                    self.assertIn(expect, str(cm.exception))
                    self.assertIn("x.plugin", str(cm.exception))


if __name__ == "__main__":
    unittest.main()
