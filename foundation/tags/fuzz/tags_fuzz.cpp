// Feeds any bytes to the three tag readers and the two picture routines, and
// checks that every name and text they produce is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/tags/tags.h"
#include "foundation/tags/tags_internal.h"

namespace {

void CheckUtf8(const std::string& s) {
  if (!tags_detail::IsValidUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size())) std::abort();
}

void Check(const TTagValues& values) {
  for (const auto& v : values) {
    CheckUtf8(v.Name);
    CheckUtf8(v.Text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TTagMemoryStream stream(data, size);
  {
    TTagValues values;
    TID3Reader reader;
    reader.Read(stream, values);
    Check(values);
  }
  {
    TTagValues values;
    ReadId3v1Tag(stream, values);
    Check(values);
  }
  {
    TTagValues values;
    TWMATag wma;
    wma.Read(stream, values);
    Check(values);
    TWMATag::PictureOf(values);
  }
  ExtractId3Picture(stream);
  return 0;
}
