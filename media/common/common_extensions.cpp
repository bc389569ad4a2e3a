#include "media/common/common_extensions.h"

using solvan::oleauto::SafeArray;
using solvan::oleauto::Variant;

namespace solvan::mediamodules {

namespace {

constexpr const char* kAnyFile = "Any file (*.*)|*.*";

}  // namespace

Variant ScreenFileFilters() {
  return Variant(SafeArray::OfVariants({Variant("Solvan Screen file (*.screen)|*.screen"), Variant(kAnyFile)}));
}

// The caption's comma after "*.gif" is the text users have always seen; the
// masks themselves are separated by semicolons only.
Variant ImageFileFilters() {
  return Variant(SafeArray::OfVariants(
      {Variant("Image files (*.bmp;*.gif,*.jpg,*.jpeg,*.png)|*.bmp;*.gif;*.jpg;*.jpeg;*.png"), Variant(kAnyFile)}));
}

}  // namespace solvan::mediamodules
