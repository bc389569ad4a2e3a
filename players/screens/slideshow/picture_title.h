// The title a slide show gives a picture of its own: the image description
// of the picture's first image directory (JPEG and TIFF files), trimmed, or
// the file name without folder and extension when the picture has none, is
// of another format, or cannot be read.
//
// The description is outside input: it is read within its stated length and
// the bytes present only, whether or not it ends in a NUL.
//
// Threading: any thread; nothing is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace solvan::pictures {

// The file name without folder and extension.
std::string FileNameTitle(const std::string& path);

// The picture's title as above.
std::string PictureTitle(const std::string& path);

// The trimmed description found in a JPEG or TIFF file's bytes, empty when
// there is none (or the bytes are of another format).
std::string DescriptionFromBytes(const uint8_t* data, size_t size);

}  // namespace solvan::pictures
