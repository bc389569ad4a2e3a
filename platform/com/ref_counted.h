// Reference counting for internal interfaces: the object answers IUnknown and
// the one interface I, and frees itself with its last reference. Objects start
// at 0 references; make them with MakeCom.
#pragma once

#include "platform/com/com_object.h"

namespace solvan::com {

template <class I>
using TRefCounted = TComObject<I>;

}  // namespace solvan::com
