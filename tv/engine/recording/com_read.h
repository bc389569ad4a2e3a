// Reading properties of engine and host objects in one expression: the call
// raises (OleCheck) when the object reports a failure.
#pragma once

#include "foundation/objects/intf_object.h"
#include "platform/com/com_base.h"
#include "platform/oleauto/oleauto.h"

namespace solvan::tv::rec {

template <class O, class T, class R>
R Prop(O* object, HRESULT (T::*getter)(R*)) {
  R value{};
  solvan::objects::OleCheck((object->*getter)(&value));
  return value;
}

template <class O, class T, class U>
solvan::com::ComPtr<U> Obj(O* object, HRESULT (T::*getter)(U**)) {
  U* raw = nullptr;
  solvan::objects::OleCheck((object->*getter)(&raw));
  return solvan::com::ComPtr<U>::Attach(raw);
}

}  // namespace solvan::tv::rec
