// The interface and class of the in-process server the tests build.
#pragma once

#include <string>

#include "platform/com/com_base.h"

struct ITestGreeter : IUnknown {
  static constexpr GUID kIID = solvan::com::MakeGuid("{5E0C1D52-7A61-4C1E-9B0D-2F3A4B5C6D70}");
  virtual HRESULT Greet(const std::string& name, std::string* out) = 0;

 protected:
  ~ITestGreeter() = default;
};

constexpr CLSID CLSID_TestGreeter = solvan::com::MakeGuid("{5E0C1D52-7A61-4C1E-9B0D-2F3A4B5C6D71}");
// The same source built as a second library, to show each has its own module.
constexpr CLSID CLSID_SecondGreeter = solvan::com::MakeGuid("{5E0C1D52-7A61-4C1E-9B0D-2F3A4B5C6D72}");
