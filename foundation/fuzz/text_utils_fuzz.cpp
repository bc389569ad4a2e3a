// Drives the text routines that cut and parse outside input with arbitrary
// bytes: each must end, stay inside its input and never fail other than by
// its documented errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"

using solvan::com::ComPtr;
using solvan::text::FoldCase;
using solvan::text::FormatError;
using solvan::text::NewWideStringBuffer;
using solvan::text::NextChar;
using solvan::text::SameText;
using solvan::files::DateConversionError;

namespace {

// abort works in builds with assert disabled too, and the fuzzer reports it as a crash with the
// input that caused it.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Takes text by value because the loop consumes it. A token and the remaining text together may
// not outgrow the input, and the round limit turns a cutter that stops making progress into an
// abort instead of a hang.
void CutAll(std::string text, const std::string& seps, unsigned options) {
  const size_t original = text.size();
  std::string token;
  size_t rounds = 0;
  while (ExtractToken(text, seps, token, options)) {
    Check(token.size() + text.size() <= original);
    Check(++rounds <= original + 1);
    // Callers of NoLeadingSkip remove the separator themselves.
    if ((options & NoLeadingSkip) && !text.empty()) {
      size_t pos = 0;
      NextChar(text, pos);
      text.erase(0, pos);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes are settings, and size - 2 below would wrap around for a shorter input.
  if (size < 2) return 0;
  const char delimiter = static_cast<char>(data[0]);
  const unsigned options = data[1] & 0x0F;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // The separators are the text's own first bytes, so they are sure to occur in it: "a;bc" is cut
  // at "a", ";" and "b".
  const std::string seps = text.substr(0, 3);

  CutAll(text, seps, options);
  CutAll(text, std::string(1, delimiter), options & ~static_cast<unsigned>(NoLeadingSkip));

  TStringList list;
  ParseDelimitedText(list, text, delimiter, '"');
  // A text of n bytes holds at most n delimiters and so at most n + 1 items: ",,," gives up to
  // four.
  Check(list.Count() <= static_cast<int>(text.size()) + 1);
  TStringList framed;
  SplitFramedList(text, framed, delimiter);

  std::string rest = text, head;
  if (SplitOffField(rest, seps, head, true)) Check(head.size() + rest.size() <= text.size());

  (void)StrToFloatDot(text);
  (void)ResolveRelativeSize(640, StrToFloatDot(seps), 1);
  (void)SameText(text, FoldCase(text));

  ComPtr<IWideStringBuffer> buffer = NewWideStringBuffer(text, static_cast<int>(size));
  // substr throws when its start lies past the end, so a text of three bytes or fewer gets an
  // empty replacement.
  buffer->Replace(seps, text.size() > 3 ? text.substr(3, 5) : std::string(), options & 3);
  buffer->Insert(static_cast<int>(data[1]), seps);
  // Reaches code units 0 to 0xFF00 in steps of 0x100, lone surrogates included when the first byte
  // is 0xD8 to 0xDF.
  buffer->AppendChar(static_cast<char32_t>(data[0]) << 8);

  try {
    (void)Format(text, {1, "two", 3.5, static_cast<const void*>(data)});
  } catch (const FormatError&) {
  }

  if (size >= 6) {
    // Bytes 01 02 03 04 become 0x04030201 on any host; the unsigned casts keep the top byte's
    // shift out of a sign bit.
    int32_t packed = static_cast<int32_t>(uint32_t(data[2]) | uint32_t(data[3]) << 8 | uint32_t(data[4]) << 16 |
                                          uint32_t(data[5]) << 24);
    try {
      DATE d = PackedToDateTime(packed);
      // A packed value that converts at all must come back bit for bit; a value refused with
      // DateConversionError is fine.
      Check(DateTimeToPacked(d) == packed);
    } catch (const DateConversionError&) {
    }
  }
  (void)ResolveRelativePath(text, seps);
  (void)ChangeWideFileExt(text, ".x");
  return 0;
}
