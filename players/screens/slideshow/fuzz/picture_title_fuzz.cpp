// The title lookup over arbitrary bytes, as a JPEG and as a TIFF file: it
// must read nothing outside the input, whatever counts the directory states.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "players/screens/slideshow/picture_title.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  (void)solvan::pictures::DescriptionFromBytes(data, size);
  // The same bytes behind each format's signature, so both parsers see them.
  for (std::string head : {std::string("\xFF\xD8", 2), std::string("II*\0", 4)}) {
    std::string bytes = head + std::string(reinterpret_cast<const char*>(data), size);
    (void)solvan::pictures::DescriptionFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  static const std::string file = "/tmp/solvan-picture-title-fuzz-" + std::to_string(getpid());
  if (FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    (void)solvan::pictures::PictureTitle(file);
    std::remove(file.c_str());
  }
  return 0;
}
