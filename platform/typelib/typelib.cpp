/*
 * Reads a line-based text description of a type library into objects that answer lookups by index,
 * identifier and name, and keeps the registry entries that say where such a file lies.
 * ParseTypeLib walks the text once through Reader, fills a TypeLibImpl, and links interfaces to
 * their bases after the last record. Parsing errors travel as TypeLibError, which LoadTypeLib
 * turns into an HRESULT with error information. Type informations borrow their library's reference
 * count, so a reference to one keeps the whole library alive. The process library and the cache of
 * its lookups share one mutex.
 */
#include "platform/typelib/typelib.h"

#include "platform/com/ref_counted.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/com/com_error.h"
#include "platform/com/com_runtime.h"
#include "platform/registry/registry.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::GuidToString;
using solvan::com::MakeCom;
using solvan::com::TRefCounted;
using solvan::com::TryParseGuid;
using solvan::oleauto::SetErrorInfo;
using solvan::oleauto::Variant;
using solvan::oleauto::VariantToDouble;
using solvan::registry::RegAccess;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;

namespace solvan::typelib {

// Counts what a caller passes, so the [out, retval] parameter is left out: a property get with a
// key and a returned value gives 1, the put with a key and a new value gives 2.
uint32_t FuncDesc::ArgumentCount() const {
  uint32_t n = 0;
  for (const auto& p : params)
    if (!(p.flags & PARAMFLAG_FRETVAL)) ++n;
  return n;
}

// The last parameter is enough to look at, because ParseTypeLib refuses an outretval anywhere
// else. The empty test must come first, as back() needs an element.
bool FuncDesc::HasRetval() const { return !params.empty() && (params.back().flags & PARAMFLAG_FRETVAL); }

namespace {

// Names are compared without regard to case: ASCII folds directly, other
// text through the Unicode case folding.
std::string FoldName(std::string_view s) {
  // Names read from a file have passed IsName and so always take the ASCII way; only names from
  // callers or from the registry can need the other.
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string r(s);
    for (char& c : r)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
  }
  // GLib returns a new string here, which is copied and then freed with g_free.
  gchar* f = g_utf8_casefold(s.data(), static_cast<gssize>(s.size()));
  std::string r = f ? f : std::string(s);
  g_free(f);
  return r;
}

class TypeLibImpl;

// One interface of a library. It is owned by infos_ of its TypeLibImpl and has no count of its
// own, so lib_ and base_ can be plain pointers: a reference to any interface holds the library
// and, with it, all the others. Counted pointers here would form a cycle that is never freed.
// ParseTypeLib fills the tables before anyone else sees them, which lets the getters hand out
// pointers into them.
class TypeInfoImpl final : public ITypeInfo {
 public:
  TypeInfoImpl(TypeLibImpl* lib, TypeAttr attr) : attr_(std::move(attr)), lib_(lib) {}

  HRESULT QueryInterface(const IID& iid, void** out) override;
  int32_t AddRef() override;
  int32_t Release() override;

  // The pointer leads into this object and carries no reference, so it is valid only while the
  // caller holds this type information or its library. The function descriptions below follow the
  // same rule.
  HRESULT GetTypeAttr(const TypeAttr** attr) override {
    if (!attr) return E_POINTER;
    *attr = &attr_;
    return S_OK;
  }
  // The index counts this interface's own functions from 0 and is not the slot: with a first slot
  // of 7, index 0 is slot 7. Inherited functions are reached through the base.
  HRESULT GetFuncDesc(uint32_t index, const FuncDesc** desc) override {
    if (!desc) return E_POINTER;
    *desc = nullptr;
    if (index >= funcs_.size()) return DISP_E_BADINDEX;
    *desc = &funcs_[index];
    return S_OK;
  }
  HRESULT GetBaseTypeInfo(ITypeInfo** base) override {
    if (!base) return E_POINTER;
    CopyToOut(base_, base);
    // base_ is null when the base is IUnknown or IDispatch. S_FALSE is a success code, so a caller
    // that tests only with FAILED must also check the pointer.
    return base_ ? S_OK : S_FALSE;
  }
  HRESULT GetIDsOfNames(const std::string* names, uint32_t count, DISPID* ids) override;
  // Walks from this interface up through its bases, so the nearest declaration wins. Both the
  // identifier and the invoke kind must match, since a property's get and put share one
  // identifier.
  HRESULT FindFuncDesc(DISPID memid, uint16_t invkind, const FuncDesc** desc) override {
    if (!desc) return E_POINTER;
    for (const TypeInfoImpl* t = this; t; t = t->base_)
      for (const auto& f : t->funcs_)
        if (f.memid == memid && f.invkind == invkind) {
          *desc = &f;
          return S_OK;
        }
    *desc = nullptr;
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib) override;

  TypeAttr attr_;
  // Runs parallel to folded_: entry i of both is the same function, so the two must be extended
  // together.
  std::vector<FuncDesc> funcs_;
  std::vector<std::string> folded_;  // the functions' names, case-folded once
  TypeInfoImpl* base_ = nullptr;

 private:
  TypeLibImpl* lib_;
};

// Owns the interfaces through infos_, while the two maps only point at them. Each interface is
// allocated separately, so its address stays the same as infos_ grows and the maps and base links
// remain valid.
class TypeLibImpl final : public TRefCounted<ITypeLib> {
 public:

  // Each result is optional: LoadRegTypeLib passes null for the version and reads only the
  // identifier.
  HRESULT GetLibAttr(GUID* libid, uint16_t* major, uint16_t* minor) override {
    if (libid) *libid = libid_;
    if (major) *major = major_;
    if (minor) *minor = minor_;
    return S_OK;
  }
  HRESULT GetName(std::string* name) override {
    if (!name) return E_POINTER;
    *name = name_;
    return S_OK;
  }
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<uint32_t>(infos_.size());
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
    CopyToOut(infos_[index].get(), info);
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(const GUID& iid, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    auto it = by_guid_.find(iid);
    if (it == by_guid_.end() || iid == GUID_NULL) return TYPE_E_ELEMENTNOTFOUND;
    CopyToOut(it->second, info);
    return S_OK;
  }
  HRESULT FindTypeInfo(const std::string& name, ITypeInfo** info) override {
    if (!info) return E_POINTER;
    *info = nullptr;
    auto it = by_name_.find(FoldName(name));
    if (it == by_name_.end()) return TYPE_E_ELEMENTNOTFOUND;
    CopyToOut(it->second, info);
    return S_OK;
  }
  // Constant names are matched exactly, unlike interface names. The value is cleared before the
  // search, so a miss leaves it empty and not with its old content.
  HRESULT GetConstant(const std::string& name, Variant* value) override {
    if (!value) return E_POINTER;
    value->Clear();
    auto it = constants_.find(name);
    if (it == constants_.end()) return TYPE_E_ELEMENTNOTFOUND;
    *value = it->second;
    return S_OK;
  }

  GUID libid_;
  uint16_t major_ = 0, minor_ = 0;
  std::string name_;
  std::vector<std::unique_ptr<TypeInfoImpl>> infos_;
  std::map<GUID, TypeInfoImpl*> by_guid_;
  std::map<std::string, TypeInfoImpl*> by_name_;
  // Enumeration values and constants share this one map, and a later record with the same name
  // replaces the earlier one.
  std::map<std::string, Variant> constants_;

 private:
};

HRESULT TypeInfoImpl::QueryInterface(const IID& iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IUnknown::kIID || iid == ITypeInfo::kIID) {
    *out = static_cast<ITypeInfo*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
// A type information lives as long as its library.
int32_t TypeInfoImpl::AddRef() { return lib_->AddRef(); }
// The last release destroys the library and this object with it, so no member may be touched after
// the call.
int32_t TypeInfoImpl::Release() { return lib_->Release(); }
HRESULT TypeInfoImpl::GetContainingTypeLib(ITypeLib** lib) {
  if (!lib) return E_POINTER;
  CopyToOut(lib_, lib);
  return S_OK;
}

// The first name is a member, the rest are parameters of that member. An unknown member leaves all
// identifiers at DISPID_UNKNOWN; an unknown parameter leaves only its own there, and the others
// are still filled in.
HRESULT TypeInfoImpl::GetIDsOfNames(const std::string* names, uint32_t count, DISPID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  for (uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const std::string member = FoldName(names[0]);
  const FuncDesc* found = nullptr;
  // Stops at the nearest interface that has the name. A property put is only held for the time
  // being while the rest of that interface is searched for the get; a get or a method ends the
  // scan at once.
  for (const TypeInfoImpl* t = this; t && !found; t = t->base_)
    for (size_t i = 0; i < t->funcs_.size(); ++i)
      if (const FuncDesc& f = t->funcs_[i]; t->folded_[i] == member) {
        // A property's parameter names come from its get, which names them all.
        if (!found || f.invkind == INVOKE_PROPERTYGET) found = &f;
        if (f.invkind != INVOKE_PROPERTYPUT) break;
      }
  if (!found) return DISP_E_UNKNOWNNAME;
  ids[0] = found->memid;
  HRESULT hr = S_OK;
  // A parameter's identifier is its position in the declaration, so for Add(other, count) the name
  // count gives 1. The [out, retval] parameter is skipped because the caller does not pass it.
  for (uint32_t i = 1; i < count; ++i) {
    const std::string pn = FoldName(names[i]);
    for (size_t p = 0; p < found->params.size(); ++p)
      if (!(found->params[p].flags & PARAMFLAG_FRETVAL) && FoldName(found->params[p].name) == pn)
        ids[i] = static_cast<DISPID>(p);
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// ---- Reading the file ------------------------------------------------------

class Reader {
 public:
  // Keeps views into the text and copies only the origin, so the text must outlive the reader.
  Reader(std::string_view text, const std::string& origin) : origin_(origin) {
    // Only one final line break is dropped. Without this, a normal file would seem to have an
    // empty line after its end record and be refused; a second blank line still is.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines_.push_back(text.substr(start, end - start));
      start = end + 1;
    }
  }

  // line_ is the index of the next unread line, counted from 0, so adding 1 names that line. For a
  // line that Next has already taken, use Back.
  [[noreturn]] void Fail(const std::string& what) const {
    throw TypeLibError(TYPE_E_INVDATAREAD, "The type library " + origin_ + " is damaged: line " +
                                               std::to_string(line_ + 1) + ": " + what);
  }
  bool AtEnd() const { return line_ >= lines_.size(); }
  // The next line split at blanks, with at least `min` and at most `max` fields.
  std::vector<std::string_view> Next(std::string_view keyword, size_t min, size_t max) {
    if (AtEnd()) Fail("the file ends early");
    std::string_view l = lines_[line_];
    std::vector<std::string_view> f;
    size_t pos = 0;
    // Every single blank ends a field, so two in a row give an empty field between them. At least
    // one field always results, even from an empty line, which makes f[0] valid below.
    while (pos <= l.size()) {
      size_t sp = l.find(' ', pos);
      if (sp == std::string_view::npos) sp = l.size();
      f.push_back(l.substr(pos, sp - pos));
      pos = sp + 1;
    }
    if (f[0] != keyword) Fail("expected \"" + std::string(keyword) + "\"");
    if (f.size() < min || f.size() > max) Fail("wrong number of fields in \"" + std::string(keyword) + "\"");
    // Moves on only after the checks, so the failures above name this line.
    ++line_;
    return f;
  }
  // Empty both at the end of the text and for an empty line; the caller tells them apart with
  // AtEnd.
  std::string_view PeekKeyword() const {
    if (AtEnd()) return {};
    std::string_view l = lines_[line_];
    return l.substr(0, l.find(' '));
  }
  int64_t Int(std::string_view s, int64_t lo, int64_t hi) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must be the number: "12x" stops before the end of the field and is refused,
    // as are values that overflow or lie outside lo to hi. Failing through Back means s must come
    // from the line read last.
    if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) Back("bad number \"" + std::string(s) + "\"");
    return v;
  }
  GUID Guid(std::string_view s) {
    GUID g;
    // The written form is 38 characters long: 32 hexadecimal digits, 4 hyphens and 2 braces.
    if (s.size() != 38 || !TryParseGuid(s, g)) Back("bad identifier \"" + std::string(s) + "\"");
    return g;
  }
  // Fails naming the line just read.
  [[noreturn]] void Back(const std::string& what) {
    // Steps back to the line that Next has just passed. At least one Next must have succeeded, or
    // line_ would wrap below zero.
    --line_;
    Fail(what);
  }
  size_t line() const { return line_; }

 private:
  std::string origin_;
  std::vector<std::string_view> lines_;
  size_t line_ = 0;
};

// Restricts names to ASCII letters, digits and underscores, not starting with a digit. The type
// syntax depends on this, as a name can hold neither a blank nor a colon.
bool IsName(std::string_view s) {
  if (s.empty() || !(g_ascii_isalpha(s[0]) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return g_ascii_isalnum(c) || c == '_'; });
}

// Turns a type word into a variant type. void is accepted only for a function's result; as a
// parameter it falls through to the unknown type error.
TypeDesc ReadType(Reader& r, std::string_view s, bool allow_void) {
  TypeDesc t;
  if (s == "long") t.vt = VT_I4;
  else if (s == "bool") t.vt = VT_BOOL;
  else if (s == "string") t.vt = VT_BSTR;
  else if (s == "double") t.vt = VT_R8;
  else if (s == "date") t.vt = VT_DATE;
  else if (s == "variant") t.vt = VT_VARIANT;
  else if (s == "IUnknown") t.vt = VT_UNKNOWN, t.interface_name = "IUnknown", t.interface_iid = IUnknown::kIID;
  else if (s == "IDispatch") t.vt = VT_DISPATCH, t.interface_name = "IDispatch", t.interface_iid = IDispatch::kIID;
  else if (allow_void && s == "void") t.vt = VT_EMPTY;
  else if (s.substr(0, 5) == "enum:") {
    // Enumerations travel as 32-bit integers.
    if (!IsName(s.substr(5))) r.Back("bad type \"" + std::string(s) + "\"");
    t.vt = VT_I4;
  }
  else if (s.substr(0, 6) == "iface:") {
    // For "iface:IThing:{...}" the rest is "IThing:{...}", and the first colon, at position 6,
    // parts name and identifier. The interface need not be described in this library, and its
    // identifier is not compared with one that is.
    std::string_view rest = s.substr(6);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos || !IsName(rest.substr(0, colon))) r.Back("bad type \"" + std::string(s) + "\"");
    t.vt = VT_UNKNOWN;
    t.interface_name = std::string(rest.substr(0, colon));
    t.interface_iid = r.Guid(rest.substr(colon + 1));
  } else {
    r.Back("unknown type \"" + std::string(s) + "\"");
  }
  return t;
}

std::string Unquote(Reader& r, std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') r.Back("bad text constant");
  std::string out;
  // Runs from after the opening quote to before the closing one.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      // A backslash just before the closing quote would take that quote as its character, so the
      // text has no proper end and is refused.
      if (i + 2 >= s.size()) r.Back("bad text constant");
      char e = s[++i];
      // Only n has a special meaning, a line break; any other character after the backslash, such
      // as a quote or another backslash, stands for itself.
      out += e == 'n' ? '\n' : e;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Reads the header and library lines, then records until end, and throws TypeLibError at the first
// thing that does not fit. The result keeps copies and no views into text, so text may go away
// afterwards.
ComPtr<ITypeLib> ParseTypeLib(std::string_view text, const std::string& origin) {
  Reader r(text, origin);
  auto header = r.Next("SOLVAN-TYPELIB", 2, 2);
  if (header[1] != "1") r.Back("unknown format version " + std::string(header[1]));
  auto lib = MakeCom<TypeLibImpl>();
  auto l = r.Next("library", 4, 4);
  lib->libid_ = r.Guid(l[1]);
  size_t dot = l[2].find('.');
  if (dot == std::string_view::npos) r.Back("bad version");
  // Both parts are whole decimal numbers and not a fraction: 1.10 is minor version 10, above 1.9.
  lib->major_ = static_cast<uint16_t>(r.Int(l[2].substr(0, dot), 0, 65535));
  lib->minor_ = static_cast<uint16_t>(r.Int(l[2].substr(dot + 1), 0, 65535));
  if (!IsName(l[3])) r.Back("bad library name");
  lib->name_ = std::string(l[3]);

  // An interface may name a base described further down, so links wait until by_name_ is complete.
  std::vector<std::pair<TypeInfoImpl*, size_t>> pending_bases;  // resolved at the end
  while (true) {
    std::string_view kw = r.PeekKeyword();
    if (kw == "end") {
      r.Next("end", 1, 1);
      break;
    }
    if (kw == "interface") {
      auto f = r.Next("interface", 7, 7);
      TypeAttr a;
      if (f[1] != "-") a.guid = r.Guid(f[1]);
      if (!IsName(f[2]) || !IsName(f[3])) r.Back("bad interface name");
      a.name = std::string(f[2]);
      a.base_name = std::string(f[3]);
      if (f[4] != "-") {
        std::string_view flags = f[4];
        while (!flags.empty()) {
          std::string_view one = flags.substr(0, flags.find(','));
          if (one == "dual") a.dual = true;
          else if (one == "plain") a.plain = true;
          else if (one == "external") a.external = true;
          else if (one != "noid") r.Back("unknown flag \"" + std::string(one) + "\"");
          // The last flag has no comma after it, hence the minimum: "plain,noid" first loses 6
          // characters, then the remaining 4 and not 5.
          flags.remove_prefix(std::min(flags.size(), one.size() + 1));
        }
      }
      // The count is a promise: exactly that many func records must follow, and the upper limit
      // keeps a damaged number from driving a huge loop.
      a.func_count = static_cast<uint32_t>(r.Int(f[5], 0, 4096));
      a.first_slot = static_cast<int32_t>(r.Int(f[6], 0, 65536));
      if (lib->by_name_.count(FoldName(a.name))) r.Back("interface " + a.name + " described twice");
      if (a.guid != GUID_NULL && lib->by_guid_.count(a.guid)) r.Back("identifier of " + a.name + " described twice");
      auto info = std::make_unique<TypeInfoImpl>(lib.get(), a);
      for (uint32_t i = 0; i < a.func_count; ++i) {
        auto ff = r.Next("func", 7, 7);
        FuncDesc d;
        d.slot = static_cast<int32_t>(r.Int(ff[1], 0, 65536));
        // Slots must run without gaps from first_slot, so function i is always in slot first_slot
        // + i.
        if (d.slot != a.first_slot + static_cast<int32_t>(i)) r.Back("functions out of slot order");
        d.memid = static_cast<DISPID>(r.Int(ff[2], INT32_MIN, INT32_MAX));
        if (ff[3] == "method") d.invkind = INVOKE_FUNC;
        else if (ff[3] == "propget") d.invkind = INVOKE_PROPERTYGET;
        else if (ff[3] == "propput") d.invkind = INVOKE_PROPERTYPUT;
        else r.Back("unknown function kind");
        if (!IsName(ff[4])) r.Back("bad function name");
        d.name = std::string(ff[4]);
        if (ff[5] == "hresult") {
          d.returns_hresult = true;
        } else {
          d.returns_hresult = false;
          d.result = ReadType(r, ff[5], true);
        }
        auto np = r.Int(ff[6], 0, 64);
        for (int64_t k = 0; k < np; ++k) {
          auto pf = r.Next("param", 4, 4);
          ParamDesc p;
          if (pf[1] == "in") p.flags = PARAMFLAG_FIN;
          else if (pf[1] == "out") p.flags = PARAMFLAG_FOUT;
          else if (pf[1] == "inout") p.flags = PARAMFLAG_FIN | PARAMFLAG_FOUT;
          else if (pf[1] == "outretval") p.flags = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
          else r.Back("unknown parameter direction");
          // Reported before the rest of the line is read; HasRetval relies on the returned value
          // being last.
          if ((p.flags & PARAMFLAG_FRETVAL) && k != np - 1) r.Back("[out, retval] before the last parameter");
          p.type = ReadType(r, pf[2], false);
          if (!IsName(pf[3])) r.Back("bad parameter name");
          p.name = std::string(pf[3]);
          d.params.push_back(std::move(p));
        }
        info->folded_.push_back(FoldName(d.name));
        info->funcs_.push_back(std::move(d));
      }
      TypeInfoImpl* raw = info.get();
      lib->by_name_[FoldName(a.name)] = raw;
      if (a.guid != GUID_NULL) lib->by_guid_[a.guid] = raw;
      pending_bases.emplace_back(raw, r.line());
      lib->infos_.push_back(std::move(info));
    } else if (kw == "enum") {
      auto f = r.Next("enum", 3, 4);
      auto n = r.Int(f[2], 0, 65536);
      // An enumeration's identifier is checked for its form but not kept.
      if (f.size() == 4) r.Guid(f[3]);
      for (int64_t k = 0; k < n; ++k) {
        auto v = r.Next("value", 3, 3);
        if (!IsName(v[1])) r.Back("bad value name");
        lib->constants_[std::string(v[1])] = Variant(static_cast<int32_t>(r.Int(v[2], INT32_MIN, INT32_MAX)));
      }
    } else if (kw == "const") {
      // There is no upper limit on fields because a text constant is split at its blanks too; the
      // number forms below insist on exactly 4.
      auto f = r.Next("const", 4, SIZE_MAX);
      if (!IsName(f[2])) r.Back("bad constant name");
      std::string name(f[2]);
      if (f[1] == "long" && f.size() == 4) {
        lib->constants_[name] = Variant(static_cast<int32_t>(r.Int(f[3], INT32_MIN, INT32_MAX)));
      } else if (f[1] == "double" && f.size() == 4) {
        try {
          lib->constants_[name] = Variant(VariantToDouble(Variant(std::string(f[3]))));
        } catch (const std::exception&) {
          r.Back("bad number");
        }
      } else if (f[1] == "string") {
        // The quoted text may hold blanks: take the rest of the line.
        std::string rest(f[3]);
        // As each blank ended one field, joining with one blank each restores the text exactly,
        // runs of blanks included.
        for (size_t k = 4; k < f.size(); ++k) rest += " " + std::string(f[k]);
        lib->constants_[name] = Variant(Unquote(r, rest));
      } else {
        r.Back("bad constant");
      }
    } else {
      r.Fail(r.AtEnd() ? std::string("the file ends early") : "unknown record \"" + std::string(kw) + "\"");
    }
  }
  // Nothing may follow the end record, so a file with further text after it is refused and not
  // half read.
  if (!r.AtEnd()) r.Fail("text after the end");
  // Links are added one at a time, so the chain above a base has no loop yet and the walk ends.
  // Only the new link can close one: with IX on IY and IY on IX, IX is linked first, then the walk
  // for IY passes IX and meets IY itself.
  for (auto& [info, line] : pending_bases) {
    const std::string& base = info->attr_.base_name;
    // These two are not looked up and leave base_ null, which is what ends every walk up the
    // chain.
    if (base == "IUnknown" || base == "IDispatch") continue;
    auto it = lib->by_name_.find(FoldName(base));
    if (it == lib->by_name_.end())
      throw TypeLibError(TYPE_E_INVDATAREAD, "The type library " + origin + " is damaged: interface " +
                                                 info->attr_.name + " has the unknown base " + base);
    // A chain that loops back would make every search run forever.
    for (TypeInfoImpl* b = it->second; b; b = b->base_)
      if (b == info)
        throw TypeLibError(TYPE_E_INVDATAREAD, "The type library " + origin + " is damaged: interface " +
                                                   info->attr_.name + " derives from itself");
    info->base_ = it->second;
  }
  return ComPtr<ITypeLib>(lib.get());
}

ComPtr<ITypeLib> LoadTypeLibFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TypeLibError(TYPE_E_CANTLOADLIBRARY, "Cannot open the type library file " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw TypeLibError(TYPE_E_CANTLOADLIBRARY, "Cannot read the type library file " + path);
  // The temporary text lives until ParseTypeLib has returned, which is as long as its reader needs
  // it.
  return ParseTypeLib(ss.str(), path);
}

namespace {

const GUID kTypeLibErrorGuid = ITypeLib::kIID;

// Records the message for GetErrorInfo and hands the code back, so that a caller can fail in one
// return statement.
HRESULT Fail(HRESULT code, const std::string& message) {
  SetErrorInfo(kTypeLibErrorGuid, message, 0);
  return code;
}

std::string VersionKey(const GUID& libid, uint16_t major, uint16_t minor) {
  char v[16];
  // The key spells the version in hexadecimal, unlike the file: 1.10 becomes 1.a. The longest
  // form, ffff.ffff, fits the buffer.
  std::snprintf(v, sizeof v, "%x.%x", major, minor);
  return "TypeLib\\" + GuidToString(libid) + "\\" + v;
}

std::string LcidName(LCID lcid) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", lcid);
  return b;
}

}  // namespace

}  // namespace solvan::typelib

// No standard exception leaves this function. TypeLibError is caught first to keep its own code,
// which tells a damaged file from one that cannot be opened; other failures share one code. On
// failure the result stays null.
HRESULT LoadTypeLib(const std::string& path, ITypeLib** lib) {
  using namespace solvan::typelib;
  if (!lib) return E_POINTER;
  *lib = nullptr;
  try {
    CopyToOut(LoadTypeLibFile(path), lib);
    return S_OK;
  } catch (const TypeLibError& e) {
    return Fail(e.code(), e.what());
  } catch (const std::exception& e) {
    return Fail(TYPE_E_CANTLOADLIBRARY, e.what());
  }
}

HRESULT RegisterTypeLib(ITypeLib* lib, const std::string& path) {
  using namespace solvan::typelib;
  if (!lib) return E_POINTER;
  try {
    GUID libid;
    uint16_t major = 0, minor = 0;
    std::string name;
    lib->GetLibAttr(&libid, &major, &minor);
    lib->GetName(&name);
    // Below the library's identifier and version go the name as default value, the path under
    // 0\linux and the FLAGS key. Only locale 0 is written, which is where QueryPathOfRegTypeLib
    // falls back to. The path is stored as given, so pass an absolute one.
    RegKey version = RegKey::Create(RegRoot::ClassesRoot, VersionKey(libid, major, minor));
    version.SetString("", name);
    version.CreateSubKey("0\\linux").SetString("", path);
    version.CreateSubKey("FLAGS").SetString("", "0");
    return S_OK;
  } catch (const std::exception& e) {
    return Fail(SELFREG_E_TYPELIB, std::string("The type library could not be registered: ") + e.what());
  }
}

// Works from the inside out: first the locale, then the version if no locale is left, then the
// library if no version is left. Other registered versions and locales are thus kept.
HRESULT UnRegisterTypeLib(const GUID& libid, uint16_t major, uint16_t minor, LCID lcid) {
  using namespace solvan::typelib;
  try {
    std::string key = VersionKey(libid, major, minor);
    auto version = RegKey::Open(RegRoot::ClassesRoot, key, RegAccess::ReadWrite);
    if (!version) return Fail(TYPE_E_LIBNOTREGISTERED, "Library not registered");
    version->DeleteSubKey(LcidName(lcid));
    bool other_locale = false;
    // FLAGS and HELPDIR belong to the version and not to a locale, so they alone do not keep the
    // version key.
    for (const auto& k : version->EnumKeys())
      if (FoldName(k) != "flags" && FoldName(k) != "helpdir") other_locale = true;
    if (!other_locale) RegKey::DeleteKey(RegRoot::ClassesRoot, key);
    std::string lib_key = "TypeLib\\" + GuidToString(libid);
    if (auto l = RegKey::Open(RegRoot::ClassesRoot, lib_key); l && l->EnumKeys().empty())
      RegKey::DeleteKey(RegRoot::ClassesRoot, lib_key);
    return S_OK;
  } catch (const std::exception& e) {
    return Fail(E_FAIL, e.what());
  }
}

HRESULT QueryPathOfRegTypeLib(const GUID& libid, uint16_t major, uint16_t minor, LCID lcid, std::string* path) {
  using namespace solvan::typelib;
  if (!path) return E_POINTER;
  path->clear();
  try {
    auto lib_key = RegKey::Open(RegRoot::ClassesRoot, "TypeLib\\" + GuidToString(libid));
    if (!lib_key) return Fail(TYPE_E_LIBNOTREGISTERED, "Library not registered");
    // The exact version, else the highest minor version above it.
    std::optional<RegKey> best;
    int best_minor = -1;
    for (const auto& v : lib_key->EnumKeys()) {
      unsigned ma = 0, mi = 0;
      char tail = 0;
      // The third conversion succeeds only when something follows the version, so a result of
      // exactly 2 means the whole key name was read. The key 1.a gives 1 and 10.
      if (std::sscanf(v.c_str(), "%x.%x%c", &ma, &mi, &tail) != 2) continue;
      if (ma != major || mi < minor) continue;
      // An exact match ends the search, whatever higher minor versions were seen before it.
      // Otherwise a request for 1.0 with 1.2 and 1.a present takes 1.a.
      if (mi == minor) {
        best = lib_key->OpenSubKey(v);
        break;
      }
      if (static_cast<int>(mi) > best_minor) {
        best_minor = static_cast<int>(mi);
        best = lib_key->OpenSubKey(v);
      }
    }
    if (!best) return Fail(TYPE_E_LIBNOTREGISTERED, "Library not registered");
    // Tries the requested locale, then 0. A missing key or an empty path just moves on to the
    // next.
    for (LCID l : {lcid, LCID(0)}) {
      auto p = best->OpenSubKey(LcidName(l) + "\\linux");
      if (!p) continue;
      auto s = p->QueryString("");
      if (s.ok() && !s.value.empty()) {
        *path = s.value;
        return S_OK;
      }
    }
    return Fail(TYPE_E_LIBNOTREGISTERED, "Library not registered");
  } catch (const std::exception& e) {
    return Fail(REGDB_E_READREGDB, e.what());
  }
}

HRESULT LoadRegTypeLib(const GUID& libid, uint16_t major, uint16_t minor, LCID lcid, ITypeLib** lib) {
  using namespace solvan::typelib;
  if (!lib) return E_POINTER;
  *lib = nullptr;
  std::string path;
  HRESULT hr = QueryPathOfRegTypeLib(libid, major, minor, lcid, &path);
  if (FAILED(hr)) return hr;
  hr = LoadTypeLib(path, lib);
  if (FAILED(hr)) return hr;
  GUID got;
  (*lib)->GetLibAttr(&got, nullptr, nullptr);
  // The registry may point at a file that has since been replaced by another library. The
  // reference from LoadTypeLib must then be given back and the result cleared, as the caller sees
  // only a failure. Only the identifier is compared, not the version.
  if (got != libid) {
    (*lib)->Release();
    *lib = nullptr;
    return Fail(TYPE_E_CANTLOADLIBRARY, "The file " + path + " holds another type library");
  }
  return S_OK;
}

namespace solvan::typelib {

namespace {
// Guards both g_process_lib and g_process_infos, which must change together: every cached entry
// comes from the current library.
std::mutex g_process_mutex;
ComPtr<ITypeLib> g_process_lib;
// What ProcessTypeInfo found in g_process_lib, the newest last.
struct KnownTypeInfo {
  GUID iid;
  ComPtr<ITypeInfo> info;
};
std::vector<KnownTypeInfo> g_process_infos;
// Bounds the cache, which is searched one entry after another.
constexpr size_t kKnownTypeInfos = 16;
}  // namespace

ComPtr<ITypeLib> ProcessTypeLib() {
  std::lock_guard<std::mutex> lock(g_process_mutex);
  return g_process_lib;
}

void SetProcessTypeLib(ITypeLib* lib) {
  // Declared outside the locked block, so the old references are dropped after the mutex is free.
  // Dropping the last one destroys a whole library, and that should not happen under the lock.
  ComPtr<ITypeLib> old;
  std::vector<KnownTypeInfo> old_infos;
  {
    std::lock_guard<std::mutex> lock(g_process_mutex);
    old = std::move(g_process_lib);
    old_infos.swap(g_process_infos);
    g_process_lib = lib;
  }
}

// Returns a counted pointer, so the result stays valid for the caller even if another library is
// set right after.
ComPtr<ITypeInfo> ProcessTypeInfo(const GUID& iid) {
  std::lock_guard<std::mutex> lock(g_process_mutex);
  for (auto k = g_process_infos.rbegin(); k != g_process_infos.rend(); ++k)
    if (k->iid == iid) return k->info;
  ComPtr<ITypeInfo> info;
  // Misses are not remembered: an unknown identifier is looked up in the library each time, and
  // with no library set the result is empty.
  if (!g_process_lib || FAILED(g_process_lib->GetTypeInfoOfGuid(iid, info.put()))) return {};
  // Makes room by dropping the entry added first, however recently it was used. Callers that still
  // hold it are not affected.
  if (g_process_infos.size() == kKnownTypeInfos) g_process_infos.erase(g_process_infos.begin());
  g_process_infos.push_back({iid, info});
  return info;
}

}  // namespace solvan::typelib
