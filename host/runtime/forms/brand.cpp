/*
 * Reads the brand settings from an INI file and turns their texts into usable values: colours,
 * pictures, icon paths, version and title. ReadBrandFile is the main path: it fills a TBrandInfo
 * with defaults, opens the file as a TIniFile, overwrites the fields one after another and hands
 * the reader back for further lookups. The picture and icon loaders raise with the file name and
 * the reason, but ReadBrandFile swallows such errors, so a damaged brand does not stop its caller.
 */
#include "host/runtime/forms/brand.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/install_folders.h"
#include "foundation/path_utils.h"
#include "platform/ui/application.h"
#include "foundation/text_utils.h"

using solvan::text::Trim;
using solvan::forms::LoadPicture;

TIniFile::TIniFile(const std::string& file_name) : file_name_(file_name) {
  std::ifstream in(file_name, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to open \"" + file_name + "\"");
  std::ostringstream s;
  s << in.rdbuf();
  // Only a real read error counts. An empty file sets the fail bit of the output stream s, not the
  // bad bit of in, and so becomes an empty document.
  if (in.bad()) throw std::runtime_error("Unable to read \"" + file_name + "\"");
  doc_ = solvan::ini::TIniDocument(s.str());
}

TIniFile TIniFile::FromText(const std::string& file_name, const std::string& text) {
  // Uses the private default constructor, so the disk is not touched; the name is merely kept for
  // FileName().
  TIniFile ini;
  ini.file_name_ = file_name;
  ini.doc_ = solvan::ini::TIniDocument(text);
  return ini;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
  return doc_.ValueExists(section, key);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
  return doc_.ReadString(section, key, def);
}

int32_t solvan::forms::StrToColorValue(const std::string& text) {
  auto invalid = [&] { return std::invalid_argument("\"" + text + "\" is not a valid integer value"); };
  std::string t = Trim(text);
  bool negative = false;
  size_t p = 0;
  // The sign comes before the base mark, so "-$10" is -16.
  if (p < t.size() && (t[p] == '-' || t[p] == '+')) negative = t[p++] == '-';
  int base = 10;
  if (p < t.size() && t[p] == '$') {
    base = 16;
    ++p;
  } else if (p + 1 < t.size() && t[p] == '0' && (t[p + 1] == 'x' || t[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  // Nothing left here means an empty text, a lone sign or a bare "$" or "0x".
  if (p >= t.size()) throw invalid();
  uint64_t value = 0;
  for (; p < t.size(); ++p) {
    char c = t[p];
    int digit = c >= '0' && c <= '9' ? c - '0'
                : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
    if (digit < 0) throw invalid();
    // The limit is checked after each digit, so value is at most 0xFFFFFFFF before the next step
    // and the 64-bit product cannot overflow.
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Hexadecimal takes all 32 bits (colours reach $FFFFFFFF); decimal stays signed.
    if (value > (base == 16 ? 0xFFFFFFFFull : 0x80000000ull)) throw invalid();
  }
  // The loop lets 2147483648 through for the sake of "-2147483648"; without the minus it does not
  // fit.
  if (base == 10 && !negative && value > 0x7FFFFFFFull) throw invalid();
  auto bits = static_cast<uint32_t>(value);
  // Negating the unsigned bits avoids signed overflow for the smallest number. "$FFFFFFFF" comes
  // out as -1.
  return static_cast<int32_t>(negative ? 0u - bits : bits);
}

TRgb solvan::forms::ColorToRgb(int32_t color) {
  // Red is the lowest byte: 0x00FF8000 gives R 0, G 128/255 and B 1. The top byte is ignored.
  auto c = static_cast<uint32_t>(color);
  return TRgb{(c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0};
}

// No separator is added, so the folder text has to end with one.
std::string solvan::forms::BrandFileName() { return GetBrandFolder() + "brand.ini"; }

namespace {

[[noreturn]] void Unreadable(const std::string& file, const std::string& what, const std::string& reason) {
  throw std::runtime_error("Unable to load the " + what + " \"" + file + "\" : " + reason);
}

}  // namespace

cairo_surface_t* solvan::forms::LoadPicture(const std::string& file, const std::string& what) {
  std::string error;
  cairo_surface_t* s = solvan::ui::LoadImageSurface(file, &error);
  if (s == nullptr) Unreadable(file, what, error);
  return s;
}

void solvan::forms::LoadApplicationIcon(const std::string& file) {
  std::string error;
  if (!solvan::ui::SetApplicationIcon(file, &error)) Unreadable(file, "icon", error);
}

std::unique_ptr<TIniFile> solvan::forms::ReadBrandFile(const std::string& file_name, const std::string& display_version,
                                        const std::string& current_title, TBrandInfo& info,
                                        const TIconLoader& load_icon) {
  info = TBrandInfo{};
  info.SplashVersion = display_version;
  info.Title = current_title;
  struct stat st;
  // A missing file is an ordinary case: the defaults set above stay and the null result tells the
  // caller that there is no brand.
  if (::stat(file_name.c_str(), &st) != 0) return nullptr;
  std::unique_ptr<TIniFile> reader;
  try {
    reader = std::make_unique<TIniFile>(file_name);
    // Paths count from the brand file's place. An empty value is returned as it is, since
    // resolving it would make an unset icon look set.
    auto resolved = [&](const char* key) {
      std::string value = reader->ReadString("main", key, "");
      return value.empty() ? value : ResolveRelativePath(file_name, value);
    };
    info.IconFile = resolved("icon.32");
    info.SmallIcon = resolved("icon.16");
    info.SplashVersion = reader->ReadString("main", "version", display_version);
    // An icon that cannot be loaded skips the title below, but the paths and version stay and the
    // reader is still returned. An empty loader is passed over, as calling it would throw.
    if (!info.IconFile.empty() && load_icon) load_icon(info.IconFile);
    info.Title = reader->ReadString("main", "title", current_title);
  } catch (const std::exception&) {
    // The brand is decoration: what was read so far stays.
  }
  return reader;
}
