#!/usr/bin/env python3
"""Interface compiler: one source for COM interfaces, their late binding and
the type library.

Usage:
  idlc.py compile --out DIR --typelib FILE [--library NAME] [--index NAME] [--import SOURCE.idl]... SOURCE.idl...
  idlc.py dump FILE            print a type library file back as interface source
  idlc.py format               print the description of the type library format

`compile` reads every source at once (imports must be among them) and writes,
under DIR/interfaces/:
  <stem>.h              abstract classes in slot order, identifiers (of
                        interfaces and of classes), enumerations and constants
  <stem>_dispatch.cpp   one call thunk per method of each dual interface and
                        one table per interface
  dispatch_index.cpp    FindInvokeTable(iid) over every table (--index names
                        the function otherwise, for sources outside the suite)
and the type library FILE. Files are rewritten only when their bytes change;
the same sources always give the same bytes.

--library names the library of the type library when several of the
sources declare one; the others give only their identity (LIBID_NAME and
its version) to their header.

A source given with --import belongs to another library that is compiled on
its own: its declarations are known (the sources may import it), but nothing
is written for it, its library declaration does not count, and the type
library refers to its interfaces as external ones. An external base keeps
its functions in the type library, so late binding reaches inherited members.

The source dialect
------------------
  // line comment, /* block comment */
  library NAME {GUID} version MAJOR.MINOR;     once per source at most
  import "other.idl";                          the other file's declarations
  interface NAME {GUID};                       an interface declared elsewhere
  [native] interface NAME {GUID};              an interface written in C++ (its
                                               members take types the dialect
                                               lacks): IID_NAME, no type library
                                               record, not usable as a type
  [attributes] interface NAME : BASE [{GUID}] { members }
  enum NAME [{GUID}] { A = 0, B = 1 };
  [plugin("NAME")] class NAME {GUID};          a class made by a server: CLSID_NAME
                                               and its text kCLSIDText_NAME; plugin
                                               names the plug-in whose description
                                               (.plugin file) holds the class id
  const long NAME = 5;   const string NAME = "text";

Interface attributes: dual (answers IDispatch; only automation types),
plain (methods return their result instead of an HRESULT), noid (no
identifier: handed over directly, never queried; kIID is GUID_NULL).

A member is `SLOT [attributes] NAME(parameters) [: RESULT];`. SLOT is the
method's position in the method table; the slots of an interface run on from
its base (IUnknown has 3, IDispatch 7) without gaps, so the header, which
declares members in source order, always matches the numbering.
Member attributes: propget (C++ name get_NAME), propput (put_NAME), id(N)
(the dispatch identifier; by default identifiers are handed out from 1 in
order, a property's get and put sharing one), hresult (an HRESULT method in
a plain interface). `: RESULT` is allowed for plain methods only.

Parameters: `[in] TYPE name`, `[out] TYPE name`, `[in, out] TYPE name`,
`[out, retval] TYPE name` (last parameter only). Types: long (32-bit), bool
(VARIANT_BOOL), string (UTF-8), double, date (DATE), variant, IUnknown,
IDispatch, any declared interface and any declared enumeration (a 32-bit
integer).
"""

import os
import re
import sys

FORMAT_DOC = """The type library file (text, UTF-8, lines ended by LF)
--------------------------------------------------------
Line 1:  SOLVAN-TYPELIB 1
Line 2:  library {GUID} MAJOR.MINOR NAME
Then one record per line, fields separated by one blank:
  interface {GUID}|- NAME BASE FLAGS FUNCS FIRSTSLOT
      FLAGS: "-" or a comma list of dual, plain, noid, external
      (external: declared in another library; its functions are listed only
      when an interface here derives from it); FUNCS functions follow
  func SLOT DISPID KIND NAME RESULT PARAMS
      KIND: method, propget, propput; RESULT: hresult, void or a type;
      PARAMS param lines follow
  param DIR TYPE NAME
      DIR: in, out, inout, outretval
      TYPE: long bool string double date variant IUnknown IDispatch,
      iface:NAME:{GUID} or enum:NAME (a 32-bit integer)
  enum NAME COUNT [{GUID}]   followed by COUNT lines "value NAME INTEGER"
  const TYPE NAME VALUE    (string values quoted, with \\\\ and \\" escapes)
Last line: end
Functions of an interface are its own, in slot order; DISPID is decimal.
"""

BUILTIN_TYPES = ("long", "bool", "string", "double", "date", "variant")
BUILTIN_IFACES = {"IUnknown": ("{00000000-0000-0000-C000-000000000046}", 3),
                  "IDispatch": ("{00020400-0000-0000-C000-000000000046}", 7)}


class IdlError(Exception):
    pass


GUID_RE = re.compile(r"\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\}")
TOKEN_RE = re.compile(r"""
    (?P<ws>\s+) | (?P<lc>//[^\n]*) | (?P<bc>/\*.*?\*/)
  | (?P<guid>\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\})
  | (?P<num>-?[0-9]+(?:\.[0-9]+)?) | (?P<name>[A-Za-z_][A-Za-z_0-9]*)
  | (?P<str>"(?:[^"\\\n]|\\.)*") | (?P<punct>[\[\](){},;:=])
""", re.S | re.X)


def tokenize(text, path):
    toks = []
    pos, line = 0, 1
    while pos < len(text):
        m = TOKEN_RE.match(text, pos)
        if not m:
            raise IdlError("%s:%d: unexpected character %r" % (path, line, text[pos]))
        kind = m.lastgroup
        if kind not in ("ws", "lc", "bc"):
            toks.append((kind, m.group(), line))
        line += m.group().count("\n")
        pos = m.end()
    toks.append(("eof", "", line))
    return toks


class Param:
    def __init__(self, direction, type_, name):
        self.direction, self.type, self.name = direction, type_, name


class Member:
    def __init__(self, slot, name, kind, params, result, line):
        self.slot, self.name, self.kind, self.params = slot, name, kind, params
        self.result = result        # None for void; type name otherwise (plain)
        self.hresult = True
        self.dispid = None
        self.line = line

    def cpp_name(self):
        return {"propget": "get_", "propput": "put_"}.get(self.kind, "") + self.name


class Interface:
    def __init__(self, name, guid, base, attrs, members, path, line):
        self.name, self.guid, self.base, self.attrs = name, guid, base, attrs
        self.members, self.path, self.line = members, path, line
        self.first_slot = 0

    @property
    def dual(self):
        return "dual" in self.attrs


class SourceFile:
    def __init__(self, path):
        self.path = path
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.imports = []
        self.items = []             # ("interface"|"forward"|"native"|"enum"|"const"|"class", object) in order
        self.library = None
        self.external = False       # another library's source: known, not compiled


class Parser:
    def __init__(self, toks, path):
        self.toks, self.i, self.path = toks, 0, path

    def peek(self, off=0):
        return self.toks[self.i + off]

    def fail(self, msg, tok=None):
        tok = tok or self.peek()
        raise IdlError("%s:%d: %s" % (self.path, tok[2], msg))

    def next(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def expect(self, value=None, kind=None):
        t = self.next()
        if (value is not None and t[1] != value) or (kind is not None and t[0] != kind):
            self.fail("expected %s, found %r" % (value or kind, t[1] or "end of file"), t)
        return t

    def accept(self, value):
        if self.peek()[1] == value and self.peek()[0] in ("punct", "name"):
            self.i += 1
            return True
        return False

    def attrs(self):
        out = []
        if not self.accept("["):
            return out
        while True:
            t = self.expect(kind="name")
            a = t[1]
            if self.accept("("):
                n = self.next()
                if n[0] not in ("num", "str"):
                    self.fail("attribute %s takes a number or a text" % a, n)
                self.expect(")")
                a = (a, n[1][1:-1] if n[0] == "str" else n[1])
            out.append(a)
            if self.accept("]"):
                return out
            self.expect(",")

    def parse(self):
        f = SourceFile(self.path)
        while self.peek()[0] != "eof":
            tok = self.peek()
            attrs = self.attrs()
            kw = self.expect(kind="name")
            if kw[1] == "library":
                if f.library:
                    self.fail("a second library declaration in one source", kw)
                name = self.expect(kind="name")[1]
                guid = self.expect(kind="guid")[1].upper()
                self.expect("version")
                ver = self.expect(kind="num")[1]
                if not re.fullmatch(r"\d+\.\d+", ver):
                    self.fail("version must be MAJOR.MINOR")
                self.expect(";")
                f.library = (name, guid, ver, tok[2])
            elif kw[1] == "import":
                s = self.expect(kind="str")[1]
                self.expect(";")
                f.imports.append(s[1:-1])
            elif kw[1] == "interface":
                f.items.append(self.interface(attrs, kw))
            elif kw[1] == "class":
                name = self.expect(kind="name")[1]
                guid = self.expect(kind="guid")[1].upper()
                self.expect(";")
                plugin = None
                for a in attrs:
                    if isinstance(a, tuple) and a[0] == "plugin":
                        plugin = a[1]
                    else:
                        self.fail("unknown class attribute %r" % (a,), kw)
                f.items.append(("class", (name, guid, kw[2], plugin)))
            elif kw[1] == "enum":
                name = self.expect(kind="name")[1]
                guid = None
                if self.peek()[0] == "guid":
                    guid = self.next()[1].upper()
                self.expect("{")
                values = []
                while not self.accept("}"):
                    vn = self.expect(kind="name")[1]
                    self.expect("=")
                    vv = self.expect(kind="num")[1]
                    if "." in vv:
                        self.fail("enumeration values are integers")
                    values.append((vn, int(vv)))
                    if not self.accept(","):
                        self.expect("}")
                        break
                self.expect(";")
                f.items.append(("enum", (name, values, kw[2], guid)))
            elif kw[1] == "const":
                type_ = self.expect(kind="name")[1]
                name = self.expect(kind="name")[1]
                self.expect("=")
                v = self.next()
                self.expect(";")
                if type_ == "long" and v[0] == "num" and "." not in v[1]:
                    val = int(v[1])
                elif type_ == "double" and v[0] == "num":
                    val = float(v[1])
                elif type_ == "string" and v[0] == "str":
                    val = bytes(v[1][1:-1], "utf-8").decode("unicode_escape").encode("latin-1").decode("utf-8")
                else:
                    self.fail("constant %s: a %s constant needs a matching value" % (name, type_), v)
                f.items.append(("const", (type_, name, val, kw[2])))
            else:
                self.fail("unknown declaration %r" % kw[1], kw)
        return f

    def interface(self, attrs, kw):
        name = self.expect(kind="name")[1]
        if self.peek()[0] == "guid" and self.peek(1)[1] == ";":
            guid = self.next()[1].upper()
            self.next()
            return ("native" if "native" in attrs else "forward", (name, guid, kw[2]))
        if "native" in attrs:
            self.fail("native interface %s: give only its identifier, its members are written in C++" % name)
        base = None
        if self.accept(":"):
            base = self.expect(kind="name")[1]
        else:
            self.fail("interface %s needs a base interface" % name)
        guid = None
        if self.peek()[0] == "guid":
            guid = self.next()[1].upper()
        for a in attrs:
            if a not in ("dual", "plain", "noid"):
                self.fail("unknown interface attribute %r" % (a,))
        if ("noid" in attrs) != (guid is None):
            self.fail("interface %s: give an identifier, or mark it noid" % name)
        self.expect("{")
        members = []
        while not self.accept("}"):
            members.append(self.member())
        self.accept(";")
        return ("interface", Interface(name, guid, base, attrs, members, self.path, kw[2]))

    def member(self):
        slot_tok = self.expect(kind="num")
        if "." in slot_tok[1]:
            self.fail("a slot is a whole number", slot_tok)
        attrs = self.attrs()
        name = self.expect(kind="name")
        kind, dispid, hres = "method", None, False
        for a in attrs:
            if a in ("propget", "propput"):
                kind = a
            elif a == "hresult":
                hres = True
            elif isinstance(a, tuple) and a[0] == "id" and "." not in a[1]:
                dispid = int(a[1])
            else:
                self.fail("unknown member attribute %r" % (a,), name)
        self.expect("(")
        params = []
        if not self.accept(")"):
            while True:
                pattrs = self.attrs()
                type_ = self.expect(kind="name")[1]
                pname = self.expect(kind="name")[1]
                pa = set(a for a in pattrs if isinstance(a, str))
                if pa == {"in"}:
                    d = "in"
                elif pa == {"out"}:
                    d = "out"
                elif pa == {"in", "out"}:
                    d = "inout"
                elif pa == {"out", "retval"}:
                    d = "outretval"
                else:
                    self.fail("parameter %s: direction must be [in], [out], [in, out] or [out, retval]" % pname, name)
                params.append(Param(d, type_, pname))
                if self.accept(")"):
                    break
                self.expect(",")
        result = None
        if self.accept(":"):
            result = self.expect(kind="name")[1]
        self.expect(";")
        m = Member(int(slot_tok[1]), name[1], kind, params, result, name[2])
        m.dispid = dispid
        m.explicit_hresult = hres
        return m


class Model:
    """Every source of one run, resolved and checked."""

    def __init__(self, files, library_name=None):
        self.files = files
        self.ifaces = {}     # name -> Interface (defined)
        self.forwards = {}   # name -> guid (declared only)
        self.library = None
        self.enums = {}
        self.consts = {}
        stems = {}
        for f in files:
            if f.stem in stems:
                raise IdlError("%s: a second source named %s" % (f.path, f.stem))
            stems[f.stem] = f
            if f.library and not f.external and library_name in (None, f.library[0]):
                if self.library:
                    raise IdlError("%s:%d: a second library declaration (name the type library's with --library)"
                                   % (f.path, f.library[3]))
                self.library = f.library
        if not self.library:
            raise IdlError("no library declaration %samong the sources" % (library_name + " " if library_name else ""))
        self.by_stem = stems
        for f in files:
            for imp in f.imports:
                if os.path.splitext(os.path.basename(imp))[0] not in stems:
                    raise IdlError("%s: imported %s is not among the sources" % (f.path, imp))
        # Headers include their imports, so imports must not come round again.
        def walk(f, trail):
            if f.stem in trail:
                raise IdlError("%s: imports come round to it again (%s)" % (f.path, " -> ".join(trail + [f.stem])))
            for imp in f.imports:
                walk(stems[os.path.splitext(os.path.basename(imp))[0]], trail + [f.stem])
        for f in files:
            walk(f, [])
        guids = {}
        plugins = {}
        for f in files:
            for kind, obj in f.items:
                if kind == "interface":
                    self.declare(obj.name, f, obj.line)
                    self.ifaces[obj.name] = obj
                    if obj.guid:
                        if obj.guid in guids and guids[obj.guid] != obj.name:
                            raise IdlError("%s:%d: identifier %s already names %s" % (f.path, obj.line, obj.guid, guids[obj.guid]))
                        guids[obj.guid] = obj.name
                elif kind == "enum":
                    self.declare(obj[0], f, obj[2])
                    for value_name, _ in obj[1]:
                        self.declare(value_name, f, obj[2])
                    self.enums[obj[0]] = obj
                elif kind == "const":
                    self.declare(obj[1], f, obj[3])
                    self.consts[obj[1]] = obj
                elif kind == "class":
                    name, guid, line, plugin = obj
                    self.declare("CLSID_" + name, f, line)
                    if guid in guids:
                        raise IdlError("%s:%d: identifier %s already names %s" % (f.path, line, guid, guids[guid]))
                    guids[guid] = "class " + name
                    if plugin is not None:
                        if plugin in plugins:
                            raise IdlError("%s:%d: class %s: the plug-in \"%s\" is already class %s"
                                           % (f.path, line, name, plugin, plugins[plugin]))
                        plugins[plugin] = name
                elif kind == "native":
                    name, guid, line = obj
                    self.declare(name, f, line)
                    if guid in guids:
                        raise IdlError("%s:%d: identifier %s already names %s" % (f.path, line, guid, guids[guid]))
                    guids[guid] = name
        for f in files:
            for kind, obj in f.items:
                if kind == "forward":
                    name, guid, line = obj
                    if name in self.ifaces and self.ifaces[name].guid != guid:
                        raise IdlError("%s:%d: %s is declared with another identifier" % (f.path, line, name))
                    if name in self.forwards and self.forwards[name] != guid:
                        raise IdlError("%s:%d: %s is declared with another identifier" % (f.path, line, name))
                    if name not in self.ifaces and guid in guids and guids[guid] != name:
                        raise IdlError("%s:%d: identifier %s already names %s" % (f.path, line, guid, guids[guid]))
                    self.forwards[name] = guid
        for f in files:
            visible = self.visible_ifaces(f)
            for kind, obj in f.items:
                if kind == "interface":
                    self.check_interface(obj, f, visible)

    _names = None

    def declare(self, name, f, line):
        if self._names is None:
            self._names = {}
        if name in self._names or name in BUILTIN_IFACES or name in BUILTIN_TYPES:
            raise IdlError("%s:%d: %s is declared twice" % (f.path, line, name))
        self._names[name] = f.path

    def visible_ifaces(self, f, seen=None):
        """Interfaces a file may name: its own, its forwards and its imports' (transitively)."""
        seen = seen if seen is not None else set()
        if f.stem in seen:
            return set()
        seen.add(f.stem)
        names = set()
        for kind, obj in f.items:
            if kind == "interface":
                names.add(obj.name)
            elif kind == "forward":
                names.add(obj[0])
        for imp in f.imports:
            names |= self.visible_ifaces(self.by_stem[os.path.splitext(os.path.basename(imp))[0]], seen)
        return names

    def guid_of(self, name):
        if name in BUILTIN_IFACES:
            return BUILTIN_IFACES[name][0]
        if name in self.ifaces:
            return self.ifaces[name].guid
        return self.forwards[name]

    def slot_count(self, name):
        if name in BUILTIN_IFACES:
            return BUILTIN_IFACES[name][1]
        i = self.ifaces[name]
        return i.first_slot + len(i.members)

    def derives_from_dispatch(self, name):
        while name not in BUILTIN_IFACES:
            name = self.ifaces[name].base
        return name == "IDispatch"

    def chain(self, iface):
        """The interface's own and inherited members, base first."""
        out = []
        while iface is not None:
            out[:0] = iface.members
            iface = self.ifaces.get(iface.base)
        return out

    def check_interface(self, it, f, visible):
        where = "%s:%d: interface %s" % (f.path, it.line, it.name)
        if it.base not in BUILTIN_IFACES:
            if it.base not in self.ifaces or it.base not in visible:
                raise IdlError("%s: unknown base %s" % (where, it.base))
            base = self.ifaces[it.base]
            if base.path == it.path and f.items.index(("interface", base)) > f.items.index(("interface", it)):
                raise IdlError("%s: the base %s must be declared first" % (where, it.base))
        it.first_slot = self.slot_count(it.base)
        if it.dual and not self.derives_from_dispatch(it.base):
            raise IdlError("%s: a dual interface derives from IDispatch" % where)
        plain = "plain" in it.attrs
        names = {}
        inherited = self.chain(self.ifaces.get(it.base)) if it.base in self.ifaces else []
        used_ids = {}
        for m in inherited:
            used_ids.setdefault(m.dispid, m.name)
        for idx, m in enumerate(it.members):
            mw = "%s:%d: %s.%s" % (f.path, m.line, it.name, m.name)
            want = it.first_slot + idx
            if m.slot != want:
                raise IdlError("%s: slot %d where slot %d comes next" % (mw, m.slot, want))
            m.hresult = not plain or m.explicit_hresult
            if m.explicit_hresult and not plain:
                raise IdlError("%s: hresult is for methods of plain interfaces" % mw)
            if m.result is not None and m.hresult:
                raise IdlError("%s: only plain methods return a result" % mw)
            key = (m.name, m.kind)
            if key in names or any((m.name, m.kind) == (x.name, x.kind) for x in inherited):
                raise IdlError("%s: declared twice" % mw)
            names[key] = m
            for p in m.params:
                self.check_type(p.type, visible, mw, it.dual)
            if m.result is not None:
                self.check_type(m.result, visible, mw, False)
            for pi, p in enumerate(m.params):
                if p.direction == "outretval" and pi != len(m.params) - 1:
                    raise IdlError("%s: [out, retval] must be the last parameter" % mw)
                if p.direction == "inout" and p.type not in BUILTIN_TYPES and p.type not in self.enums:
                    raise IdlError("%s: an interface parameter cannot be [in, out]" % mw)
            if m.kind == "propget" and (not m.params or m.params[-1].direction != "outretval"):
                raise IdlError("%s: a propget ends with an [out, retval] parameter" % mw)
            if m.kind == "propput" and (not m.params or any(p.direction != "in" for p in m.params)):
                raise IdlError("%s: a propput takes [in] parameters only" % mw)
            if it.dual and not m.hresult:
                raise IdlError("%s: methods of a dual interface return an HRESULT" % mw)
        # Dispatch identifiers: explicit ones stand; a get and put of one property share.
        for m in it.members:
            if m.dispid is not None:
                other = used_ids.get(m.dispid)
                if other is not None and other != m.name:
                    raise IdlError("%s:%d: %s.%s: dispatch identifier %d already names %s" % (f.path, m.line, it.name, m.name, m.dispid, other))
                used_ids[m.dispid] = m.name
        by_name = {}
        for m in inherited + it.members:
            if m.dispid is not None:
                by_name.setdefault(m.name, m.dispid)
        nxt = max([d for d in used_ids if d is not None and d > 0] + [0]) + 1
        for m in it.members:
            if m.dispid is None:
                if m.name in by_name:
                    m.dispid = by_name[m.name]
                else:
                    m.dispid = nxt
                    by_name[m.name] = nxt
                    used_ids[nxt] = m.name
                    nxt += 1

    def check_type(self, t, visible, where, automation):
        if t in BUILTIN_TYPES or t in BUILTIN_IFACES or t in self.enums:
            return
        if t in visible:
            return
        raise IdlError("%s: unknown type %s" % (where, t))


# ---- C++ output -----------------------------------------------------------

CPP_IN = {"long": "int32_t", "bool": "VARIANT_BOOL", "string": "const std::string&", "double": "double",
          "date": "DATE", "variant": "const solvan::oleauto::Variant&"}
CPP_VAL = {"long": "int32_t", "bool": "VARIANT_BOOL", "string": "std::string", "double": "double",
           "date": "DATE", "variant": "solvan::oleauto::Variant"}
PLAIN_RESULT = {"long": "int32_t", "bool": "bool", "string": "std::string", "double": "double",
                "date": "DATE", "variant": "solvan::oleauto::Variant"}
ARG_GETTER = {"long": "Long", "bool": "Bool", "string": "String", "double": "Double", "date": "Date",
              "variant": "Var"}


def cpp_param(model, p):
    if p.type in model.enums:
        return ("%s %s" if p.direction == "in" else "%s* %s") % (p.type, p.name)
    if p.type in CPP_IN:
        if p.direction == "in":
            return "%s %s" % (CPP_IN[p.type], p.name)
        return "%s* %s" % (CPP_VAL[p.type], p.name)
    if p.direction == "in":
        return "%s* %s" % (p.type, p.name)
    return "%s** %s" % (p.type, p.name)


def guid_literal(g):
    return 'solvan::com::MakeGuid("%s")' % g


def header(model, f):
    out = ["// Generated by tools/idlc.py from interfaces/%s.idl; edit the source, not this file." % f.stem,
           "#pragma once", "", "#include <cstdint>", "#include <string>", "",
           '#include "platform/com/com_base.h"', '#include "platform/oleauto/oleauto.h"']
    for imp in f.imports:
        out.append('#include "interfaces/%s.h"' % os.path.splitext(os.path.basename(imp))[0])
    out.append("")
    if f.library:
        name, guid, ver, _ = f.library
        major, minor = ver.split(".")
        out += ["// The type library.", "inline constexpr GUID LIBID_%s = %s;" % (name, guid_literal(guid)),
                "inline constexpr uint16_t kTypeLibMajor_%s = %s;" % (name, major),
                "inline constexpr uint16_t kTypeLibMinor_%s = %s;" % (name, minor), ""]
    fwd = [obj.name for kind, obj in f.items if kind == "interface"] + [obj[0] for kind, obj in f.items if kind == "forward"]
    for n in fwd:
        out.append("struct %s;" % n)
    if fwd:
        out.append("")
    # Enumerations first: members of any interface may take them.
    items = [x for x in f.items if x[0] == "enum"] + [x for x in f.items if x[0] != "enum"]
    for kind, obj in items:
        if kind == "enum":
            name, values = obj[0], obj[1]
            out.append("enum %s : int32_t {" % name)
            for vn, vv in values:
                out.append("  %s = %d," % (vn, vv))
            out += ["};", ""]
        elif kind == "const":
            type_, name, val, _ = obj
            if type_ == "long":
                out.append("inline constexpr int32_t %s = %d;" % (name, val))
            elif type_ == "double":
                out.append("inline constexpr double %s = %r;" % (name, val))
            else:
                out.append("inline constexpr const char %s[] = %s;" % (name, cpp_string(val)))
            out.append("")
        elif kind == "class":
            name, guid = obj[0], obj[1]
            out.append("inline constexpr CLSID CLSID_%s = %s;" % (name, guid_literal(guid)))
            out.append("inline constexpr char kCLSIDText_%s[] = \"%s\";" % (name, guid))
            out.append("")
        elif kind == "native":
            name, guid, _ = obj
            out.append("// %s is written in C++." % name)
            out.append("inline constexpr GUID IID_%s = %s;" % (name, guid_literal(guid)))
            out.append("")
        elif kind == "forward":
            name, guid, _ = obj
            if name not in model.ifaces:
                out.append("// %s is declared with its own subsystem." % name)
                out.append("inline constexpr GUID IID_%s = %s;" % (name, guid_literal(guid)))
                out.append("")
        elif kind == "interface":
            it = obj
            out.append("struct %s : %s {" % (it.name, it.base))
            out.append("  static constexpr GUID kIID = %s;" % (guid_literal(it.guid) if it.guid else "GUID_NULL"))
            out.append("  using BaseInterface = %s;" % it.base)
            for m in it.members:
                params = ", ".join(cpp_param(model, p) for p in m.params)
                if m.hresult:
                    ret = "HRESULT"
                elif m.result is None:
                    ret = "void"
                elif m.result in PLAIN_RESULT:
                    ret = PLAIN_RESULT[m.result]
                else:
                    ret = "solvan::com::ComPtr<%s>" % m.result
                out.append("  virtual %s %s(%s) = 0;  // %d" % (ret, m.cpp_name(), params, m.slot))
            out += ["", " protected:", "  ~%s() = default;" % it.name, "};", ""]
            if it.guid:
                out.append("inline constexpr GUID IID_%s = %s::kIID;" % (it.name, it.name))
                out.append("")
    while out[-1] == "":
        out.pop()
    return "\n".join(out) + "\n"


def cpp_string(s):
    r = ['"']
    for b in s.encode("utf-8"):
        c = chr(b)
        if c in '"\\':
            r.append("\\" + c)
        elif 32 <= b < 127:
            r.append(c)
        else:
            r.append("\\%03o" % b)
    r.append('"')
    return "".join(r)


KIND_CODE = {"method": "DISPATCH_METHOD", "propget": "DISPATCH_PROPERTYGET", "propput": "DISPATCH_PROPERTYPUT"}


def thunk(model, it, m, fn):
    used = "" if m.params else "[[maybe_unused]] "
    lines = ["HRESULT %s(void* self, %sDispArgs& a) {" % (fn, used)]
    args = []
    after = []
    ret = None
    index = 0
    for p in m.params:
        v = "p%d" % index if p.direction != "outretval" else "r"
        slot = str(index) if p.direction != "outretval" else "-1"
        if p.type in model.enums:
            # An enumeration travels as a 32-bit integer.
            if p.direction == "in":
                lines.append("  const %s %s = static_cast<%s>(a.Long(%s));" % (p.type, v, p.type, slot))
                args.append(v)
            else:
                if p.direction == "out":
                    lines.append("  a.CheckOut(%s);" % slot)
                if p.direction == "inout":
                    lines.append("  %s %s = static_cast<%s>(a.Long(%s));" % (p.type, v, p.type, slot))
                else:
                    lines.append("  %s %s{};" % (p.type, v))
                args.append("&" + v)
                after.append("  a.OutLong(%s, %s);" % (slot, v))
        elif p.type in BUILTIN_TYPES:
            get = ARG_GETTER[p.type]
            if p.direction == "in":
                lines.append("  const %s %s = a.%s(%s);" % (CPP_VAL[p.type], v, get, slot))
                args.append(v)
            elif p.direction == "inout":
                lines.append("  %s %s = a.%s(%s);" % (CPP_VAL[p.type], v, get, slot))
                args.append("&" + v)
                after.append("  a.Out%s(%s, %s);" % (get, slot, v))
            else:
                if p.direction == "out":
                    lines.append("  a.CheckOut(%s);" % slot)
                init = "{}" if p.type in ("long", "bool", "double", "date") else ""
                lines.append("  %s %s%s;" % (CPP_VAL[p.type], v, init))
                args.append("&" + v)
                after.append("  a.Out%s(%s, %s);" % (get, slot, v))
        else:
            iid = guid_literal(model.guid_of(p.type))
            if p.direction == "in":
                lines.append("  auto* %s = static_cast<%s*>(a.Interface(%s, %s));" % (v, p.type, slot, iid))
                args.append(v)
            else:
                if p.direction == "out":
                    lines.append("  a.CheckOut(%s);" % slot)
                lines.append("  %s* %s = nullptr;" % (p.type, v))
                args.append("&" + v)
                after.append("  a.OutInterface(%s, %s, hr);" % (slot, v))
        if p.direction != "outretval":
            index += 1
    lines.append("  const HRESULT hr = static_cast<%s*>(self)->%s(%s);" % (it.name, m.cpp_name(), ", ".join(args)))
    if after:
        # Out references are taken over whatever the result, so none leaks.
        iface_outs = [s for s in after if "OutInterface" in s]
        other = [s for s in after if "OutInterface" not in s]
        lines += iface_outs
        if other:
            lines.append("  if (FAILED(hr)) return hr;")
            lines += other
    lines += ["  return hr;", "}"]
    return lines


def dispatch_source(model, f):
    out = ["// Generated by tools/idlc.py from interfaces/%s.idl; edit the source, not this file." % f.stem,
           '#include "interfaces/%s.h"' % f.stem, '#include "interfaces/dispatch.h"', ""]
    for imp in f.imports:
        out.insert(2, '#include "interfaces/%s.h"' % os.path.splitext(os.path.basename(imp))[0])
    out += ["namespace solvan_dispatch {", "namespace {", ""]
    tables = []
    for kind, it in f.items:
        if kind != "interface" or not it.dual:
            continue
        entries = []
        for idx, m in enumerate(it.members):
            fn = "%s_%d" % (it.name, m.slot)
            out += thunk(model, it, m, fn)
            out.append("")
            entries.append("    {%d, %s, %s}," % (m.dispid, KIND_CODE[m.kind], fn))
        tables.append((it, entries))
    out += ["}  // namespace", ""]
    for it, entries in tables:
        out.append("const InvokeEntry k%sEntries[] = {" % it.name)
        out += entries
        out.append("};")
        base = "&k%sTable" % it.base if it.base in model.ifaces and model.ifaces[it.base].dual else "nullptr"
        if base != "nullptr":
            out.append("extern const InvokeTable k%sTable;" % it.base)
        out.append("extern const InvokeTable k%sTable;" % it.name)
        out.append("const InvokeTable k%sTable = {%s::kIID, k%sEntries, %d, %s};" % (it.name, it.name, it.name, len(entries), base))
        out.append("")
    out.append("}  // namespace solvan_dispatch")
    return "\n".join(out) + "\n"


def index_source(model, index_name):
    external_paths = {f.path for f in model.files if f.external}
    duals = sorted((it for it in model.ifaces.values() if it.dual and it.path not in external_paths),
                   key=lambda i: i.guid)
    out = ["// Generated by tools/idlc.py; edit the interface sources, not this file.",
           '#include "interfaces/dispatch.h"', ""]
    # Only the sources with tables: two plug-in libraries of one name (each
    # with a header of its own) never meet in one translation unit.
    table_paths = {it.path for it in duals}
    for f in model.files:
        if f.external or f.path not in table_paths:
            continue
        out.append('#include "interfaces/%s.h"' % f.stem)
    out += ["", "namespace solvan_dispatch {", ""]
    for it in duals:
        out.append("extern const InvokeTable k%sTable;" % it.name)
    out += ["", "const InvokeTable* %s(const GUID& iid) {" % index_name,
            "  static const InvokeTable* const kTables[] = {"]
    for it in duals:
        out.append("      &k%sTable," % it.name)
    out += ["  };", "  for (const InvokeTable* t : kTables)", "    if (t->iid == iid) return t;",
            "  return nullptr;", "}", "", "}  // namespace solvan_dispatch"]
    return "\n".join(out) + "\n"


# ---- Type library file -----------------------------------------------------

def type_code(model, t):
    if t in BUILTIN_TYPES or t in BUILTIN_IFACES:
        return t
    if t in model.enums:
        return "enum:%s" % t
    return "iface:%s:%s" % (t, model.guid_of(t))


def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


def interface_records(model, it, external=False):
    flags = ",".join([a for a in ("dual", "plain", "noid") if a in it.attrs] + (["external"] if external else [])) or "-"
    out = ["interface %s %s %s %s %d %d" % (it.guid or "-", it.name, it.base, flags, len(it.members), it.first_slot)]
    for m in it.members:
        res = "hresult" if m.hresult else (type_code(model, m.result) if m.result else "void")
        out.append("func %d %d %s %s %s %d" % (m.slot, m.dispid, m.kind, m.name, res, len(m.params)))
        for p in m.params:
            out.append("param %s %s %s" % (p.direction, type_code(model, p.type), p.name))
    return out


def typelib_text(model):
    name, guid, ver, _ = model.library
    out = ["SOLVAN-TYPELIB 1", "library %s %s %s" % (guid, ver, name)]
    compiled = [f for f in model.files if not f.external]
    external_paths = {f.path for f in model.files if f.external}
    own = set()
    referenced = set()   # interfaces named here that another library describes
    bases = set()        # of those, the ones an interface here derives from (with their bases)
    for f in compiled:
        for kind, obj in f.items:
            if kind == "interface":
                it = obj
                own.add(it.name)
                out += interface_records(model, it)
                for m in it.members:
                    referenced.update(p.type for p in m.params)
                    if m.result:
                        referenced.add(m.result)
                b = it.base
                while b in model.ifaces and model.ifaces[b].path in external_paths:
                    bases.add(b)
                    b = model.ifaces[b].base
            elif kind == "forward":
                referenced.add(obj[0])
            elif kind == "enum":
                en, values, guid = obj[0], obj[1], obj[3]
                out.append("enum %s %d%s" % (en, len(values), " " + guid if guid else ""))
                for vn, vv in values:
                    out.append("value %s %d" % (vn, vv))
            elif kind == "const":
                type_, cn, val, _ = obj
                sval = quote(val) if type_ == "string" else repr(val)
                out.append("const %s %s %s" % (type_, cn, sval))
    referenced |= bases
    for n in sorted(referenced):
        if n in own or n in BUILTIN_IFACES or n in BUILTIN_TYPES or n in model.enums:
            continue
        if n in bases:
            out += interface_records(model, model.ifaces[n], external=True)
        else:
            out.append("interface %s %s IUnknown external 0 0" % (model.guid_of(n), n))
    out.append("end")
    return "\n".join(out) + "\n"


def dump(path):
    """Prints a type library file back as interface source."""
    with open(path, encoding="utf-8") as fh:
        lines = fh.read().split("\n")
    if not lines or lines[0] != "SOLVAN-TYPELIB 1":
        raise IdlError("%s: not a type library file" % path)
    out = []
    i = 1
    while i < len(lines):
        parts = lines[i].split(" ")
        if parts[0] == "library":
            out.append("library %s %s version %s;" % (parts[3], parts[1], parts[2]))
            i += 1
        elif parts[0] == "interface":
            guid, name, base, flags, count = parts[1], parts[2], parts[3], parts[4], int(parts[5])
            out.append("")
            if "external" in flags:
                # Another library describes it; its functions stay there.
                out.append("interface %s %s;" % (name, guid))
                i += 1
                for _ in range(count):
                    i += 1 + int(lines[i].split(" ")[6])
                continue
            attrs = [a for a in flags.split(",") if a != "-"]
            if attrs:
                out.append("[%s]" % ", ".join(attrs))
            out.append("interface %s : %s%s {" % (name, base, "" if guid == "-" else " " + guid))
            i += 1
            for _ in range(count):
                fp = lines[i].split(" ")
                slot, dispid, kind, fname, res, np = fp[1], fp[2], fp[3], fp[4], fp[5], int(fp[6])
                i += 1
                params = []
                for _ in range(np):
                    pp = lines[i].split(" ")
                    d = {"in": "in", "out": "out", "inout": "in, out", "outretval": "out, retval"}[pp[1]]
                    t = pp[2].split(":")[1] if pp[2].startswith(("iface:", "enum:")) else pp[2]
                    params.append("[%s] %s %s" % (d, t, pp[3]))
                    i += 1
                attrs = [] if kind == "method" else [kind]
                attrs.append("id(%s)" % dispid)
                if "plain" in flags and res == "hresult":
                    attrs.append("hresult")
                tail = ""
                if res not in ("hresult", "void"):
                    tail = " : " + (res.split(":")[1] if res.startswith("iface:") else res)
                out.append("  %s [%s] %s(%s)%s;" % (slot, ", ".join(attrs), fname, ", ".join(params), tail))
            out.append("}")
        elif parts[0] == "enum":
            n = int(parts[2])
            vals = []
            for k in range(n):
                vp = lines[i + 1 + k].split(" ")
                vals.append("%s = %s" % (vp[1], vp[2]))
            guid = " " + parts[3] if len(parts) > 3 else ""
            out += ["", "enum %s%s { %s };" % (parts[1], guid, ", ".join(vals))]
            i += n + 1
        elif parts[0] == "const":
            out += ["", "const %s %s = %s;" % (parts[1], parts[2], " ".join(parts[3:]))]
            i += 1
        elif parts[0] in ("end", ""):
            i += 1
        else:
            raise IdlError("%s:%d: unknown record %s" % (path, i + 1, parts[0]))
    return "\n".join(out).lstrip("\n") + "\n"


def write_if_changed(path, text):
    """Writes the file when its bytes differ; otherwise only marks it as new,
    so that the build sees the output as up to date."""
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as fh:
            if fh.read() == data:
                os.utime(path)
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(data)
    os.replace(tmp, path)


def load(paths, imports=(), library_name=None):
    files = []
    for p in list(imports) + list(paths):
        with open(p, encoding="utf-8") as fh:
            text = fh.read()
        f = Parser(tokenize(text, p), p).parse()
        f.external = p in imports
        files.append(f)
    return Model(files, library_name)


def compile_sources(paths, out_dir, typelib, index_name="FindInvokeTable", imports=(), library_name=None):
    model = load(paths, imports, library_name)
    gen = os.path.join(out_dir, "interfaces")
    for f in model.files:
        if f.external:
            continue
        write_if_changed(os.path.join(gen, f.stem + ".h"), header(model, f))
        write_if_changed(os.path.join(gen, f.stem + "_dispatch.cpp"), dispatch_source(model, f))
    write_if_changed(os.path.join(gen, "dispatch_index.cpp"), index_source(model, index_name))
    write_if_changed(typelib, typelib_text(model))


def main(argv):
    if len(argv) >= 2 and argv[1] == "format":
        sys.stdout.write(FORMAT_DOC)
        return 0
    if len(argv) == 3 and argv[1] == "dump":
        sys.stdout.write(dump(argv[2]))
        return 0
    if len(argv) >= 2 and argv[1] == "compile":
        args = argv[2:]
        out_dir = typelib = None
        index_name = "FindInvokeTable"
        library_name = None
        sources = []
        imports = []
        while args:
            a = args.pop(0)
            if a == "--out" and args:
                out_dir = args.pop(0)
            elif a == "--typelib" and args:
                typelib = args.pop(0)
            elif a == "--index" and args:
                index_name = args.pop(0)
            elif a == "--import" and args:
                imports.append(args.pop(0))
            elif a == "--library" and args:
                library_name = args.pop(0)
            else:
                sources.append(a)
        if out_dir and typelib and sources:
            compile_sources(sources, out_dir, typelib, index_name, imports, library_name)
            return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (IdlError, OSError) as e:
        sys.stderr.write("idlc: %s\n" % e)
        sys.exit(1)
