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

# The TV engine's library is compiled on its own, with the suite's sources as imports.
TV = os.path.join(ROOT, "interfaces", "tv.idl")
SUITE = sorted(os.path.join(ROOT, "interfaces", f) for f in os.listdir(os.path.join(ROOT, "interfaces"))
               if f.endswith(".idl") and f != "tv.idl")
TV_IMPORTS = [os.path.join(ROOT, "interfaces", f) for f in ("host.idl", "library.idl")]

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
                                "--typelib", os.path.join(d, "lib.tlb"), "--library", "SolvanSuite"] + SUITE,
                               check=True)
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
                                          "Go(int32_t n, solvan::oleauto::Variant* v, IA** other, VARIANT_BOOL* ok) = 0;  // 9")]
            self.assertEqual(order, sorted(order))
            with open(os.path.join(tmp, "out.tlb")) as fh:
                tlb = fh.read()
            # A property's get and put share one dispatch identifier.
            self.assertIn("func 7 1 propget Name hresult 1", tlb)
            self.assertIn("func 8 1 propput Name hresult 1", tlb)
            self.assertIn("func 9 2 method Go hresult 4", tlb)

    def test_class_identifiers_are_generated_into_the_header_only(self):
        with tempfile.TemporaryDirectory() as tmp:
            compile_text(tmp, LIB + "class Player {aaaaaaaa-0000-0000-0000-00000000000c};\n")
            with open(os.path.join(tmp, "out", "interfaces", "a.h")) as fh:
                self.assertIn('inline constexpr CLSID CLSID_Player = solvan::com::MakeGuid("{AAAAAAAA-0000-0000-0000-00000000000C}");',
                              fh.read())
            with open(os.path.join(tmp, "out.tlb")) as fh:
                self.assertNotIn("AAAAAAAA-0000-0000-0000-00000000000C", fh.read())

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
            ("class twice", LIB + "class C {AAAAAAAA-0000-0000-0000-000000000003};\n"
             "class C {AAAAAAAA-0000-0000-0000-000000000004};\n", "CLSID_C is declared twice"),
            ("class on an interface's identifier", LIB + iface % "" + "class C {AAAAAAAA-0000-0000-0000-000000000001};\n",
             "already names IA"),
            ("class without identifier", LIB + "class C;\n", "expected guid"),
            ("one plug-in, two classes", LIB + '[plugin("P")] class C {AAAAAAAA-0000-0000-0000-000000000003};\n'
             '[plugin("P")] class D {AAAAAAAA-0000-0000-0000-000000000004};\n', 'the plug-in "P" is already class C'),
            ("unknown class attribute", LIB + "[dual] class C {AAAAAAAA-0000-0000-0000-000000000003};\n",
             "unknown class attribute"),
            ("native with members", LIB + "[native] interface IN : IUnknown {AAAAAAAA-0000-0000-0000-000000000002} {\n}\n",
             "give only its identifier"),
            ("native as a type", LIB + "[native] interface IN {AAAAAAAA-0000-0000-0000-000000000002};\n"
             + iface % "7 A([in] IN n);", "unknown type IN"),
            ("native on an interface's identifier", LIB + iface % ""
             + "[native] interface IN {AAAAAAAA-0000-0000-0000-000000000001};\n", "already names IA"),
            ("two libraries, none named", LIB + "library M {11111111-2222-3333-4444-555555555556} version 1.0;\n",
             "a second library declaration"),
        ]
        for name, text, expect in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                with self.assertRaises(idlc.IdlError) as cm:
                    compile_text(tmp, text)
                self.assertIn(expect, str(cm.exception))

    def test_ids_without_a_type_library_record_reach_the_header(self):
        # An interface written in C++, a class and a second library's identity:
        # constants in the header, nothing in the type library.
        with tempfile.TemporaryDirectory() as tmp:
            a, b = os.path.join(tmp, "a.idl"), os.path.join(tmp, "b.idl")
            with open(a, "w") as fh:
                fh.write(LIB + "[native] interface INative {AAAAAAAA-0000-0000-0000-000000000002};\n"
                         '[plugin("The player")] class Player {AAAAAAAA-0000-0000-0000-00000000000C};\n')
            with open(b, "w") as fh:
                fh.write("library M {11111111-2222-3333-4444-555555555556} version 2.1;\n")
            idlc.compile_sources([a, b], os.path.join(tmp, "out"), os.path.join(tmp, "out.tlb"), library_name="L")
            with open(os.path.join(tmp, "out", "interfaces", "a.h")) as fh:
                h = fh.read()
            self.assertIn('inline constexpr GUID IID_INative = solvan::com::MakeGuid("{AAAAAAAA-0000-0000-0000-000000000002}");', h)
            self.assertNotIn("struct INative", h)
            self.assertIn('inline constexpr char kCLSIDText_Player[] = "{AAAAAAAA-0000-0000-0000-00000000000C}";', h)
            with open(os.path.join(tmp, "out", "interfaces", "b.h")) as fh:
                h = fh.read()
            self.assertIn('LIBID_M = solvan::com::MakeGuid("{11111111-2222-3333-4444-555555555556}");', h)
            self.assertIn("kTypeLibMinor_M = 1;", h)
            with open(os.path.join(tmp, "out.tlb")) as fh:
                tlb = fh.read()
            self.assertEqual(tlb, "SOLVAN-TYPELIB 1\nlibrary {11111111-2222-3333-4444-555555555555} 1.0 L\nend\n")

    def test_libraries_of_one_name_stay_out_of_the_dispatch_index(self):
        # Two plug-in libraries both called M (their headers are included
        # apart) meet the suite's sources: the index includes only sources
        # with tables, so it compiles.
        with tempfile.TemporaryDirectory() as tmp:
            paths = [os.path.join(tmp, n) for n in ("a.idl", "m1.idl", "m2.idl")]
            texts = [LIB + "[dual] interface IA : IDispatch {AAAAAAAA-0000-0000-0000-000000000003} {\n  7 Ping();\n}\n",
                     "library M {11111111-2222-3333-4444-555555555556} version 1.0;\n",
                     "library M {11111111-2222-3333-4444-555555555557} version 1.0;\n"]
            for path, text in zip(paths, texts):
                with open(path, "w") as fh:
                    fh.write(text)
            idlc.compile_sources(paths, os.path.join(tmp, "out"), os.path.join(tmp, "out.tlb"), library_name="L")
            with open(os.path.join(tmp, "out", "interfaces", "dispatch_index.cpp")) as fh:
                index = fh.read()
            self.assertIn('#include "interfaces/a.h"', index)
            self.assertNotIn("m1.h", index)
            self.assertNotIn("m2.h", index)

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
            idlc.compile_sources(SUITE, os.path.join(tmp, "one"), first, library_name="SolvanSuite")
            text = idlc.dump(first)
            self.assertIn("interface ISolvanItem : IDispatch {1624C2C5-2054-4933-8835-83F606F743B3} {", text)
            src = os.path.join(tmp, "dumped.idl")
            with open(src, "w") as fh:
                fh.write(text)
            second = os.path.join(tmp, "second.tlb")
            idlc.compile_sources([src], os.path.join(tmp, "two"), second)
            with open(first, "rb") as a, open(second, "rb") as b:
                self.assertEqual(a.read(), b.read())


class SecondLibraryTest(unittest.TestCase):
    OTHER = ("library Other {99999999-2222-3333-4444-555555555555} version 2.0;\n"
             "[dual] interface IBase : IDispatch {BBBBBBBB-0000-0000-0000-000000000001} {\n"
             "  7 Ping([in] long n);\n}\n"
             "[dual] interface IUsed : IDispatch {BBBBBBBB-0000-0000-0000-000000000002} {\n"
             "  7 Pong();\n}\n"
             "[dual] interface IUnused : IDispatch {BBBBBBBB-0000-0000-0000-000000000003} {\n"
             "  7 Nothing();\n}\n")
    MINE = (LIB + 'import "other.idl";\n'
            "enum KIND {CCCCCCCC-0000-0000-0000-000000000001} { KIND_A = -1, KIND_B = 4 };\n"
            "[dual] interface IMine : IBase {AAAAAAAA-0000-0000-0000-000000000001} {\n"
            "  8 [id(300)] Take([in] IUsed used, [in] KIND kind, [out] KIND old, [out, retval] KIND now);\n}\n")

    def compile(self, tmp, mine_text, index="FindInvokeTable"):
        other, mine = os.path.join(tmp, "other.idl"), os.path.join(tmp, "mine.idl")
        for path, text in ((other, self.OTHER), (mine, mine_text)):
            with open(path, "w") as fh:
                fh.write(text)
        idlc.compile_sources([mine], os.path.join(tmp, "out"), os.path.join(tmp, "out.tlb"), index, [other])
        with open(os.path.join(tmp, "out.tlb")) as fh:
            return fh.read()

    def test_imported_source_is_referenced_not_compiled(self):
        with tempfile.TemporaryDirectory() as tmp:
            tlb = self.compile(tmp, self.MINE, "FindMine")
            self.assertEqual(sorted(os.listdir(os.path.join(tmp, "out", "interfaces"))),
                             ["dispatch_index.cpp", "mine.h", "mine_dispatch.cpp"])
            self.assertTrue(tlb.startswith("SOLVAN-TYPELIB 1\nlibrary {11111111-2222-3333-4444-555555555555} 1.0 L\n"))
            # The base keeps its functions, so late binding reaches them; a type
            # that is only named is a bare reference; the rest stays out.
            self.assertIn("interface {BBBBBBBB-0000-0000-0000-000000000001} IBase IDispatch dual,external 1 7\n"
                          "func 7 1 method Ping hresult 1\n", tlb)
            self.assertIn("interface {BBBBBBBB-0000-0000-0000-000000000002} IUsed IUnknown external 0 0\n", tlb)
            self.assertNotIn("IUnused", tlb)
            self.assertIn("enum KIND 2 {CCCCCCCC-0000-0000-0000-000000000001}\nvalue KIND_A -1\n", tlb)
            self.assertIn("param in enum:KIND kind\n", tlb)
            with open(os.path.join(tmp, "out", "interfaces", "mine.h")) as fh:
                h = fh.read()
            self.assertIn('#include "interfaces/other.h"', h)
            self.assertIn("struct IMine : IBase {", h)
            self.assertIn("Take(IUsed* used, KIND kind, KIND* old, KIND* now) = 0;  // 8", h)
            with open(os.path.join(tmp, "out", "interfaces", "mine_dispatch.cpp")) as fh:
                d = fh.read()
            self.assertIn("extern const InvokeTable kIBaseTable;", d)
            self.assertIn("static_cast<KIND>(a.Long(1))", d)
            with open(os.path.join(tmp, "out", "interfaces", "dispatch_index.cpp")) as fh:
                index = fh.read()
            self.assertIn("FindMine", index)
            self.assertNotIn("kIBaseTable", index)
            # The printed library shows the reference as a declaration only.
            text = idlc.dump(os.path.join(tmp, "out.tlb"))
            self.assertIn("interface IBase {BBBBBBBB-0000-0000-0000-000000000001};", text)
            self.assertIn("enum KIND {CCCCCCCC-0000-0000-0000-000000000001} { KIND_A = -1, KIND_B = 4 };", text)

    def test_imported_library_declaration_does_not_count(self):
        with tempfile.TemporaryDirectory() as tmp:
            with self.assertRaises(idlc.IdlError) as cm:
                self.compile(tmp, 'import "other.idl";\n')
            self.assertIn("no library declaration", str(cm.exception))


class TVLibraryTest(unittest.TestCase):
    """The engine's library keeps the slots, identifiers and values its callers rely on."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        tlb = os.path.join(cls.tmp.name, "SolvanTV.tlb")
        idlc.compile_sources([TV], os.path.join(cls.tmp.name, "out"), tlb, "FindTVInvokeTable", TV_IMPORTS)
        with open(os.path.join(cls.tmp.name, "out", "interfaces", "tv.h")) as fh:
            cls.header = fh.read()
        cls.printed = idlc.dump(tlb)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_irregular_members_and_values_read_back(self):
        cases = [
            # (in the header, in the printed library)
            ("get_Role(std::string* Value) = 0;  // 9", "9 [propget, id(204)] Role([out, retval] string Value);"),
            ("get_RoleID(int32_t* Value) = 0;  // 10", "10 [propget, id(203)] RoleID([out, retval] long Value);"),
            ("put_ChannelExternalID(const std::string& Value) = 0;  // 11",
             "11 [propput, id(203)] ChannelExternalID([in] string Value);"),
            ("get_ChannelExternalID(std::string* Value) = 0;  // 12",
             "12 [propget, id(203)] ChannelExternalID([out, retval] string Value);"),
            ("put_HasLanguagRating(TV_3_WAY Value) = 0;  // 57",
             "57 [propput, id(227)] HasLanguagRating([in] TV_3_WAY Value);"),
            ("Clear() = 0;  // 111", "111 [id(213)] Clear();"),
            ("SearchByKeywords(const std::string& Ketwords, TV_KWD_SEARCH_TYPE SearchType, int32_t ChannelOrListID, "
             "DATE FromTime, int32_t Limit, ITVProgramList** Result) = 0;  // 18",
             "18 [id(212)] SearchByKeywords([in] string Ketwords, [in] TV_KWD_SEARCH_TYPE SearchType"),
            ("LogRecordedProgram(ITVProgram* Prog) = 0;  // 29", "29 [id(223)] LogRecordedProgram([in] ITVProgram Prog);"),
            ("HasBeenRecorded(ITVProgram* Prog, VARIANT_BOOL* Result) = 0;  // 30",
             "30 [id(224)] HasBeenRecorded([in] ITVProgram Prog, [out, retval] bool Result);"),
            ("Show(ITVSchedule* Schedule, ISolvanScreen** Result) = 0;  // 11",
             "11 [id(301)] Show([in] ITVSchedule Schedule, [out, retval] ISolvanScreen Result);"),
            ("TV_ADD_SCHEDULE_CONFLICT = 8,", "TV_ADD_SCHEDULE_CONFLICT = 8"),
            ("TV_KEEP_UNTIL_DELETED = -1,", "TV_KEEP_UNTIL_DELETED = -1"),
            ("TV_CONFLICT_SELF = 4,", "TV_CONFLICT_SELF = 4"),
            ("TV_RS_SAVE_MODE_SAME_PRIORITY_TRY = 4,", "TV_RS_SAVE_MODE_SAME_PRIORITY_TRY = 4"),
            ("TV_PROGRAM_SAVE_FAILED = 5,", "TV_PROGRAM_SAVE_FAILED = 5"),
        ]
        for in_header, in_printed in cases:
            with self.subTest(in_printed):
                self.assertIn(in_header, self.header)
                self.assertIn(in_printed, self.printed)

    def test_screens_and_schedule_manager_extend_the_plugin(self):
        for name in ("ITVScheduleManager", "ITVProgramScreen", "ITVRecordScreen", "ITVRepeatingScheduleScreen",
                     "ITVScheduleScreen"):
            with self.subTest(name):
                self.assertIn("struct %s : ISolvanPlugin {" % name, self.header)
        self.assertIn("interface ISolvanPlugin {69C291C2-F54A-4B83-BB17-CB071C2EEC8B};", self.printed)
        self.assertIn("inline constexpr GUID LIBID_SolvanTV = solvan::com::MakeGuid(\"{EFBDED27-DD25-4461-8427-94AD766C3182}\");",
                      self.header)


if __name__ == "__main__":
    unittest.main()
