// Type libraries: descriptions of interfaces (identifier, base, methods with
// their dispatch identifiers, kinds and parameters), read from the file that
// tools/idlc.py writes, registered in the registry by library identifier,
// version and locale, and held once per process.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"

// Parameter flags.
constexpr uint16_t PARAMFLAG_NONE = 0;
constexpr uint16_t PARAMFLAG_FIN = 1;
constexpr uint16_t PARAMFLAG_FOUT = 2;
constexpr uint16_t PARAMFLAG_FRETVAL = 8;

// Function kinds, as the DISPATCH_* flags name them.
constexpr uint16_t INVOKE_FUNC = 1;
constexpr uint16_t INVOKE_PROPERTYGET = 2;
constexpr uint16_t INVOKE_PROPERTYPUT = 4;

namespace solvan::typelib {

// A parameter or result type: an automation kind (VT_I4, VT_BOOL, VT_BSTR,
// VT_R8, VT_DATE, VT_VARIANT, VT_UNKNOWN, VT_DISPATCH; VT_EMPTY for no
// result). Parameters of a declared interface are VT_UNKNOWN with the
// interface's name and identifier.
struct TypeDesc {
  VARTYPE vt = VT_EMPTY;
  std::string interface_name;
  GUID interface_iid;
};

struct ParamDesc {
  std::string name;
  TypeDesc type;
  uint16_t flags = PARAMFLAG_NONE;
};

struct FuncDesc {
  DISPID memid = 0;
  uint16_t invkind = INVOKE_FUNC;
  int32_t slot = 0;                // position in the method table
  std::string name;
  bool returns_hresult = true;     // false: a plain call returning `result`
  TypeDesc result;
  std::vector<ParamDesc> params;
  // The parameters a late-bound caller passes (all but [out, retval]).
  uint32_t ArgumentCount() const;
  bool HasRetval() const;
};

struct TypeAttr {
  GUID guid;                       // GUID_NULL for interfaces without an identifier
  std::string name;
  std::string base_name;           // "IUnknown", "IDispatch" or a described interface
  bool dual = false;
  bool plain = false;              // methods answer their results directly
  bool external = false;           // declared elsewhere; no functions here
  int32_t first_slot = 0;          // slot of the first own function
  uint32_t func_count = 0;         // own functions
};

}  // namespace solvan::typelib

struct ITypeLib;

struct ITypeInfo : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{00020401-0000-0000-C000-000000000046}");
  // Valid while the type information lives.
  virtual HRESULT GetTypeAttr(const solvan::typelib::TypeAttr** attr) = 0;
  // The interface's own functions, by index in slot order; DISP_E_BADINDEX past the end.
  virtual HRESULT GetFuncDesc(uint32_t index, const solvan::typelib::FuncDesc** desc) = 0;
  // The described base interface; S_FALSE and null for IUnknown and IDispatch.
  virtual HRESULT GetBaseTypeInfo(ITypeInfo** base) = 0;
  // names[0] is a member (searched through the bases), the others its
  // parameters (their position is their identifier); all compared without
  // regard to case. DISP_E_UNKNOWNNAME with DISPID_UNKNOWN for each unknown name.
  virtual HRESULT GetIDsOfNames(const std::string* names, uint32_t count, DISPID* ids) = 0;
  // The function with that identifier and kind, through the bases; DISP_E_MEMBERNOTFOUND.
  virtual HRESULT FindFuncDesc(DISPID memid, uint16_t invkind, const solvan::typelib::FuncDesc** desc) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib) = 0;

 protected:
  ~ITypeInfo() = default;
};

struct ITypeLib : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{00020402-0000-0000-C000-000000000046}");
  virtual HRESULT GetLibAttr(GUID* libid, uint16_t* major, uint16_t* minor) = 0;
  virtual HRESULT GetName(std::string* name) = 0;
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) = 0;
  // TYPE_E_ELEMENTNOTFOUND when the library does not describe the interface.
  virtual HRESULT GetTypeInfoOfGuid(const GUID& iid, ITypeInfo** info) = 0;
  virtual HRESULT FindTypeInfo(const std::string& name, ITypeInfo** info) = 0;
  // An enumeration value or constant by name (exact case); TYPE_E_ELEMENTNOTFOUND.
  virtual HRESULT GetConstant(const std::string& name, solvan::oleauto::Variant* value) = 0;

 protected:
  ~ITypeLib() = default;
};

namespace solvan::typelib {

// A type library file that cannot be read or is damaged.
class TypeLibError : public std::runtime_error {
 public:
  TypeLibError(HRESULT code, const std::string& message) : std::runtime_error(message), code_(code) {}
  HRESULT code() const { return code_; }

 private:
  HRESULT code_;
};

// Reads a type library from its text; `origin` names it in error messages.
// Throws TypeLibError (TYPE_E_INVDATAREAD) with the line and the fault.
com::ComPtr<ITypeLib> ParseTypeLib(std::string_view text, const std::string& origin);
// Reads the file; TypeLibError TYPE_E_CANTLOADLIBRARY when it cannot be read.
com::ComPtr<ITypeLib> LoadTypeLibFile(const std::string& path);

}  // namespace solvan::typelib

// COM-style forms: S_OK, or an error result with the thread's error
// information describing the failure.
HRESULT LoadTypeLib(const std::string& path, ITypeLib** lib);
// Records the library's file under TypeLib\{libid}\MAJOR.MINOR\0\linux of
// HKEY_CLASSES_ROOT, with the library's name as the version key's value.
HRESULT RegisterTypeLib(ITypeLib* lib, const std::string& path);
HRESULT UnRegisterTypeLib(const GUID& libid, uint16_t major, uint16_t minor, LCID lcid);
// The registered file of that library: the exact version when registered,
// otherwise the highest minor version above it with the same major; the
// locale's entry, otherwise locale 0. TYPE_E_LIBNOTREGISTERED when none.
HRESULT QueryPathOfRegTypeLib(const GUID& libid, uint16_t major, uint16_t minor, LCID lcid, std::string* path);
HRESULT LoadRegTypeLib(const GUID& libid, uint16_t major, uint16_t minor, LCID lcid, ITypeLib** lib);

namespace solvan::typelib {

// The one library a process answers IDispatch from; null until set. Kept
// here so that every deliverable in the process sees the same one.
com::ComPtr<ITypeLib> ProcessTypeLib();
void SetProcessTypeLib(ITypeLib* lib);
// The process library's type information for iid; null when no library is
// set or it lacks iid. Remembers what it found until the library changes:
// objects ask for it by the thousand.
com::ComPtr<ITypeInfo> ProcessTypeInfo(const GUID& iid);

}  // namespace solvan::typelib
