/*
 * Turns an HRESULT into English text through a fixed table, falling back to the code in
 * hexadecimal. Callers such as the class-loading runtime append the result to their own failure
 * messages.
 */
#include "platform/com/com_error.h"

#include <cstdio>

#include "platform/com/com_runtime.h"

namespace solvan::com {

// Answers some text for every code, success codes included, and the returned string is the
// caller's own copy.
std::string ComErrorText(HRESULT code) {
  struct Entry {
    HRESULT code;
    const char* text;
  };
  // A code added to the headers needs a row here to get words; without one it still works but
  // shows as a number. The SELFREG codes come from com_runtime.h, not com_base.h.
  static constexpr Entry kTexts[] = {
      {S_OK, "The operation completed successfully"},
      {S_FALSE, "The operation answered false"},
      {E_NOTIMPL, "Not implemented"},
      {E_NOINTERFACE, "No such interface supported"},
      {E_POINTER, "Invalid pointer"},
      {E_ABORT, "Operation aborted"},
      {E_FAIL, "Unspecified error"},
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_ACCESSDENIED, "Access is denied"},
      {E_HANDLE, "The handle is invalid"},
      {E_OUTOFMEMORY, "Not enough memory"},
      {E_INVALIDARG, "The parameter is incorrect"},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation"},
      {CLASS_E_CLASSNOTAVAILABLE, "Class factory cannot supply the requested class"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {REGDB_E_READREGDB, "Could not read key from registry"},
      {REGDB_E_WRITEREGDB, "Could not write key to registry"},
      {CO_E_DLLNOTFOUND, "The library of the class cannot be loaded"},
      {CO_E_ERRORINDLL, "The library of the class is not an in-process server"},
      {SELFREG_E_TYPELIB, "The type library could not be registered"},
      {SELFREG_E_CLASS, "The class could not be registered"},
      {DISP_E_UNKNOWNINTERFACE, "Unknown interface"},
      {DISP_E_MEMBERNOTFOUND, "Member not found"},
      {DISP_E_PARAMNOTFOUND, "Parameter not found"},
      {DISP_E_TYPEMISMATCH, "Type mismatch"},
      {DISP_E_UNKNOWNNAME, "Unknown name"},
      {DISP_E_NONAMEDARGS, "No named arguments"},
      {DISP_E_BADVARTYPE, "Bad variable type"},
      {DISP_E_EXCEPTION, "Exception occurred"},
      {DISP_E_OVERFLOW, "Out of present range"},
      {DISP_E_BADINDEX, "Invalid index"},
      {DISP_E_BADPARAMCOUNT, "Invalid number of parameters"},
      {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional"},
      {TYPE_E_LIBNOTREGISTERED, "Library not registered"},
      {TYPE_E_ELEMENTNOTFOUND, "Element not found"},
      {TYPE_E_CANTLOADLIBRARY, "Error loading type library"},
      {TYPE_E_INVDATAREAD, "Error reading the type library"},
  };
  // The first match wins, so a second row for the same code would never be reached.
  for (const auto& e : kTexts)
    if (e.code == code) return e.text;
  char buf[32];
  // The cast gives %X the unsigned value it expects: -2147024894, which has no row, prints as
  // "Error 0x80070002". That is 16 characters plus the terminator, well inside the buffer.
  std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<uint32_t>(code));
  return buf;
}

}  // namespace solvan::com
