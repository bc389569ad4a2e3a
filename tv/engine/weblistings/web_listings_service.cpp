/*
 * Finds the host of the listings service in the registry, turns lines of its text into UTF-8 and
 * runs a download against a byte limit. The three functions share no state and can be called in
 * any order. A line is judged as a whole: one malformed sequence sends every high byte of that
 * line through the code page table. A capped download puts a counting buffer between the caller's
 * callback and the real target, and afterwards asks that buffer whether the limit was what stopped
 * it.
 */
#include "tv/engine/weblistings/web_listings_service.h"

#include <exception>
#include <stdexcept>
#include <streambuf>

#include "foundation/install_folders.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"

namespace solvan::tv::web {
namespace {

// Code page 437 from 0x80 to 0xFF.
constexpr char16_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool IsStrictUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    char32_t value = 0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII, so a two-byte
    // value needs no range check further down.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      value = c & 0x07;
    } else {
      return false;
    }
    if (i + length > n) return false;
    // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 0x82 and ends as 0x20AC.
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
        (value >= 0xD800 && value <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}


// Passes at most `limit` bytes on to the target: the write that would cross
// the limit fails, which ends the download.
class TCappedBuffer final : public std::streambuf {
 public:
  TCappedBuffer(std::streambuf* target, uint64_t limit) : target_(target), left_(limit) {}
  bool Exceeded() const { return exceeded_; }

 protected:
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    // A block that does not fit is refused whole: with 10 bytes left, a write of 11 passes nothing
    // on and sets the flag, while a write of 10 still fits.
    if (static_cast<uint64_t>(n) > left_) {
      exceeded_ = true;
      return 0;
    }
    const std::streamsize written = target_->sputn(data, n);
    left_ -= static_cast<uint64_t>(written);
    return written;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  int sync() override { return target_->pubsync(); }

 private:
  std::streambuf* target_;
  uint64_t left_;
  bool exceeded_ = false;
};

}  // namespace

std::string WebListingsHost() {
  const std::string host = solvan::text::Trim(ReadRegistryText(solvan::registry::RegRoot::LocalMachine,
                                                               solvan::files::kInstallKeyPath, kWebListingsHostValue, ""));
  if (host.empty()) throw std::runtime_error("No host is set for the web listings service");
  return host;
}

std::string ListingsLineToUtf8(std::string_view line) {
  if (IsStrictUtf8(line)) return std::string(line);
  std::string out;
  out.reserve(line.size() + line.size() / 2);
  // The byte 0x82 cannot begin a UTF-8 sequence, so "Caf" followed by 0x82 comes here, and entry 2
  // of the table gives U+00E9.
  for (unsigned char c : line) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      solvan::text::AppendUtf8(out, kCodePage437High[c - 0x80]);
  }
  return out;
}

void DownloadCapped(std::ostream& target, uint64_t max_bytes, const std::function<void(std::ostream&)>& download) {
  TCappedBuffer capped(target.rdbuf(), max_bytes);
  std::ostream out(&capped);
  try {
    download(out);
  } catch (const std::exception&) {
    // Once the cap has refused a write, whatever the download threw because of it is dropped in
    // favour of the size message. The check after this block also covers a download that returns
    // normally although its stream failed.
    if (!capped.Exceeded()) throw;
  }
  if (capped.Exceeded()) throw std::runtime_error(Format("The listings are larger than %d bytes", {max_bytes}));
}

}  // namespace solvan::tv::web
