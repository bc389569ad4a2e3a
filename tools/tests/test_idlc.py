"""Tests of the interface compiler: output is deterministic, declarations that
would break the slot order or the type library are refused, and a type
library prints back as source that compiles to the same file."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import idlc  # noqa: E402

SUITE = sorted(os.path.join(ROOT, "interfaces", f) for f in os.listdir(os.path.join(ROOT, "interfaces"))
               if f.endswith(".idl"))

LIB = "library L {11111111-2222-3333-4444-555555555555} version 1.0;\n"


def compile_text(tmp, text, name="a.idl"):
    path = os.path.join(tmp, name)
    with open(path, "w") as fh:
        fh.write(text)
    idlc.compile_sources([path], os.path.join(tmp, "out"), os.path.join(tmp, "out.tlb"))


def read_tree(folder):
    out = {}
    for base, _, files in os.walk(folder):
        for f in files:
            p = os.path.join(base, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, folder)] = fh.read()
    return out


class CompileTest(unittest.TestCase):
    def test_same_sources_give_the_same_bytes(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            for d in (a, b):
                subprocess.run([sys.executable, os.path.join(ROOT, "tools", "idlc.py"), "compile", "--out", d,
                                "--typelib", os.path.join(d, "lib.tlb")] + SUITE, check=True)
            self.assertEqual(read_tree(a), read_tree(b))
            self.assertIn(os.path.join("interfaces", "host.h"), read_tree(a))

    def test_header_declares_methods_in_slot_order(self):
        with tempfile.TemporaryDirectory() as tmp:
            compile_text(tmp, LIB + "[dual] interface IA : IDispatch {AAAAAAAA-0000-0000-0000-000000000001} {\n"
                         "  7 [propget] Name([out, retval] string name);\n"
                         "  8 [propput] Name([in] string name);\n"
                         "  9 Go([in] long n, [in, out] variant v, [out] IA other, [out, retval] bool ok);\n}\n")
            with open(os.path.join(tmp, "out", "interfaces", "a.h")) as fh:
                h = fh.read()
            order = [h.index(s) for s in ("get_Name(std::string* name) = 0;  // 7",
                                          "put_Name(const std::string& name) = 0;  // 8",
                                          "Go(int32_t n, Variant* v, IA** other, VARIANT_BOOL* ok) = 0;  // 9")]
            self.assertEqual(order, sorted(order))
            with open(os.path.join(tmp, "out.tlb")) as fh:
                tlb = fh.read()
            # A property's get and put share one dispatch identifier.
            self.assertIn("func 7 1 propget Name hresult 1", tlb)
            self.assertIn("func 8 1 propput Name hresult 1", tlb)
            self.assertIn("func 9 2 method Go hresult 4", tlb)

    def test_faulty_sources_are_refused(self):
        iface = "[dual] interface IA : IDispatch {AAAAAAAA-0000-0000-0000-000000000001} {\n%s\n}\n"
        cases = [
            ("slot gap", LIB + iface % "7 A();\n9 B();", "slot 9 where slot 8 comes next"),
            ("wrong first slot", LIB + iface % "3 A();", "slot 3 where slot 7 comes next"),
            ("retval not last", LIB + iface % "7 A([out, retval] long a, [in] long b);", "must be the last"),
            ("propget without retval", LIB + iface % "7 [propget] A([in] long a);", "ends with an [out, retval]"),
            ("propput with out", LIB + iface % "7 [propput] A([out] long a);", "[in] parameters only"),
            ("unknown type", LIB + iface % "7 A([in] float a);", "unknown type float"),
            ("unknown base", LIB + "interface IB : INone {AAAAAAAA-0000-0000-0000-000000000002} {\n}\n",
             "unknown base INone"),
            ("dual not from IDispatch", LIB + "[dual] interface IB : IUnknown {AAAAAAAA-0000-0000-0000-000000000002} {\n}\n",
             "derives from IDispatch"),
            ("result on an HRESULT method", LIB + iface % "7 A() : long;", "only plain methods return"),
            ("twice", LIB + iface % "7 A();\n8 A();", "declared twice"),
            ("same identifier", LIB + iface % "" + "interface IB : IUnknown {AAAAAAAA-0000-0000-0000-000000000001} {\n}\n",
             "already names IA"),
            ("dispid taken", LIB + iface % "7 [id(5)] A();\n8 [id(5)] B();", "identifier 5 already names A"),
            ("no identifier", LIB + "interface IB : IUnknown {\n}\n", "give an identifier"),
            ("no library", iface % "7 A();", "no library declaration"),
            ("bad character", LIB + "interface @", "unexpected character"),
            ("import missing", LIB + 'import "other.idl";\n', "not among the sources"),
            ("enum value twice", LIB + "enum A { X = 1 };\nenum B { X = 2 };\n", "X is declared twice"),
        ]
        for name, text, expect in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                with self.assertRaises(idlc.IdlError) as cm:
                    compile_text(tmp, text)
                self.assertIn(expect, str(cm.exception))

    def test_import_cycles_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            a, b = os.path.join(tmp, "a.idl"), os.path.join(tmp, "b.idl")
            with open(a, "w") as fh:
                fh.write(LIB + 'import "b.idl";\n')
            with open(b, "w") as fh:
                fh.write('import "a.idl";\n')
            with self.assertRaises(idlc.IdlError) as cm:
                idlc.compile_sources([a, b], os.path.join(tmp, "out"), os.path.join(tmp, "out.tlb"))
            self.assertIn("imports come round", str(cm.exception))

    def test_dump_prints_source_that_compiles_to_the_same_library(self):
        with tempfile.TemporaryDirectory() as tmp:
            first = os.path.join(tmp, "first.tlb")
            idlc.compile_sources(SUITE, os.path.join(tmp, "one"), first)
            text = idlc.dump(first)
            self.assertIn("interface ISolvanItem : IDispatch {1624C2C5-2054-4933-8835-83F606F743B3} {", text)
            src = os.path.join(tmp, "dumped.idl")
            with open(src, "w") as fh:
                fh.write(text)
            second = os.path.join(tmp, "second.tlb")
            idlc.compile_sources([src], os.path.join(tmp, "two"), second)
            with open(first, "rb") as a, open(second, "rb") as b:
                self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
