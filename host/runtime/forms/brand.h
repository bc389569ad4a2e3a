// The brand file "brand.ini" in the brand folder: application icons, the
// version text and title shown by the user-interface instance, and the splash
// screen's picture and colours (section "main").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/inifile/ini_file.h"

typedef struct _cairo_surface cairo_surface_t;

// A read-only INI file, read by the INI layer's rules (see
// platform/inifile/ini_file.h): names compare without regard to case, names
// and values are trimmed, a quoted value loses its quotes, ";" and "#" lines
// are comments, the first of repeated keys holds.
class TIniFile {
 public:
  // Raises when the file cannot be read.
  explicit TIniFile(const std::string& file_name);
  // From text, for files already in memory.
  static TIniFile FromText(const std::string& file_name, const std::string& text);

  const std::string& FileName() const { return file_name_; }
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;

 private:
  TIniFile() = default;
  std::string file_name_;
  solvan::ini::TIniDocument doc_;
};

namespace solvan::forms {

// A colour text in the platform's integer form: decimal (optionally signed) or
// hexadecimal after "$" (or "0x"). Raises std::invalid_argument
// ""%s" is not a valid integer value" for anything else.
int32_t StrToColorValue(const std::string& text);

}  // namespace solvan::forms

// An RGB colour with components 0..1, from a value of the form 00BBGGRR.
struct TRgb {
  double R = 0, G = 0, B = 0;
  bool operator==(const TRgb&) const = default;
};
namespace solvan::forms {

TRgb ColorToRgb(int32_t color);

// The brand folder's "brand.ini".
std::string BrandFileName();

}  // namespace solvan::forms

// What the brand step gives the main object.
struct TBrandInfo {
  std::string IconFile;       // "icon.32" resolved against the file; empty when not set
  std::string SmallIcon;      // "icon.16" resolved the same way (the tray icon)
  std::string SplashVersion;  // "version", else the display version
  std::string Title;          // "title", else the current title
};

namespace solvan::forms {

// An image file decoded into a new image surface; raises "Unable to load the
// <what> "<file>" : <reason>" when it cannot be read as a picture.
cairo_surface_t* LoadPicture(const std::string& file, const std::string& what);

}  // namespace solvan::forms

// Loads the application icon from a file, raising when it cannot.
using TIconLoader = std::function<void(const std::string& file)>;
namespace solvan::forms {

// Sets the default icon of every window from the file.
void LoadApplicationIcon(const std::string& file);

// The brand step of the user-interface instance's construction: nothing (and
// no reader) when the file does not exist; otherwise reads, in order, the
// icons, the version, loads the application icon when "icon.32" is set, and the
// title. Any error stops the step silently with what was read so far; the
// result starts with the given display version and title. Answers the reader,
// which the splash dresses itself from.
std::unique_ptr<TIniFile> ReadBrandFile(const std::string& file_name, const std::string& display_version,
                                        const std::string& current_title, TBrandInfo& info,
                                        const TIconLoader& load_icon = LoadApplicationIcon);

}  // namespace solvan::forms
