/*
 * Cuts XML-like text into parts in a single forward pass. Next decides whether the current
 * position holds text or markup, and hands markup to ScanTag, which either fills a part or skips a
 * construct that is not reported. Both move pos_ forward on each step, which is what makes the
 * loop in Next end on any input. DecodeXmlEntities and NormaliseXmlWhitespace work on the pieces
 * cut out, so a decoded "<" is not taken for markup.
 */
#include "foundation/xml/tolerant_xml_scanner.h"

#include "foundation/text_utils.h"

using solvan::text::AppendUtf8;

namespace solvan::xml {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes of 0x80 and above count as name starts, so UTF-8 names open a tag; the cast is needed
// because char may be signed. Digits and blanks do not, which keeps "1 < 2" as text.
bool IsNameStart(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool IsNameEnd(char c) { return IsSpace(c) || c == '>' || c == '/' || c == '=' || c == '<'; }

// Takes the reference without its "&" and ";". On false nothing has been appended to out, so the
// caller can put the "&" there instead. For example "#x42" gives 4 * 16 + 2 = 66, a "B".
bool DecodeReference(std::string_view ref, std::string& out) {
  if (ref == "lt") out += '<';
  else if (ref == "gt") out += '>';
  else if (ref == "amp") out += '&';
  else if (ref == "quot") out += '"';
  else if (ref == "apos") out += '\'';
  else if (ref.size() >= 2 && ref[0] == '#') {
    bool hex = ref[1] == 'x' || ref[1] == 'X';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    // Eight digits are at most 0xFFFFFFFF in hex, so the sum below fits 32 bits and cannot wrap
    // round into the valid range.
    if (digits.empty() || digits.size() > 8) return false;
    char32_t code = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    // Zero, surrogates and values past the end of Unicode are not characters; such a reference
    // stays as written.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    AppendUtf8(out, code);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string DecodeXmlEntities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    size_t semi = text.find(';', amp + 1);
    // The longest reference that DecodeReference accepts, "#x" with eight digits, puts the ";" 11
    // places after the "&", so the limit of 12 loses none.
    if (semi != std::string_view::npos && semi - amp <= 12 && DecodeReference(text.substr(amp + 1, semi - amp - 1), out)) {
      i = semi + 1;
    } else {
      out += '&';
      // Steps over the "&" alone, so that a reference close behind it is still found: in "a &b
      // &amp;" the first "&" stays and the second is decoded.
      i = amp + 1;
    }
  }
  return out;
}

std::string NormaliseXmlWhitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  for (char c : text) {
    if (IsSpace(c)) {
      // A blank is only noted here and written before the next visible character. Leading blanks
      // are not noted and trailing ones are not written, which does the trimming.
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

bool TTolerantXmlScanner::Next(TXmlPart& part) {
  while (pos_ < text_.size()) {
    bool markup = text_[pos_] == '<' && pos_ + 1 < text_.size() &&
                  (IsNameStart(text_[pos_ + 1]) || text_[pos_ + 1] == '/' || text_[pos_ + 1] == '!' ||
                   text_[pos_ + 1] == '?');
    if (!markup) {
      // The character at pos_ is already known to be text, even if it is "<", so the search starts
      // behind it.
      size_t lt = pos_ + 1;
      // A "<" that starts no markup is text.
      while ((lt = text_.find('<', lt)) != std::string_view::npos && lt + 1 < text_.size() &&
             !IsNameStart(text_[lt + 1]) && text_[lt + 1] != '/' && text_[lt + 1] != '!' && text_[lt + 1] != '?')
        ++lt;
      if (lt == std::string_view::npos || lt + 1 >= text_.size()) lt = text_.size();
      // Entities are decoded first, so a blank or line break written as a reference is trimmed and
      // merged like a literal one.
      std::string text = NormaliseXmlWhitespace(DecodeXmlEntities(text_.substr(pos_, lt - pos_)));
      pos_ = lt;
      if (text.empty()) continue;
      part = TXmlPart();
      part.kind = TXmlPart::Text;
      part.text = std::move(text);
      return true;
    }
    if (ScanTag(part)) return true;
  }
  return false;
}

// At a "<": reads one construct; true when it is a part to report.
bool TTolerantXmlScanner::ScanTag(TXmlPart& part) {
  std::string_view rest = text_.substr(pos_);
  auto skip_past = [&](std::string_view end) {
    size_t e = text_.find(end, pos_);
    pos_ = e == std::string_view::npos ? text_.size() : e + end.size();
  };
  if (rest.substr(0, 4) == "<!--") {
    // The opening is stepped over before the search, so that the dashes in "<!-->" do not also
    // serve as the end of the comment.
    pos_ += 4;
    skip_past("-->");
    return false;
  }
  // Tested before the general "<!" branch, which would otherwise skip the section as a document
  // type. Unlike text, an empty section is reported too.
  if (rest.substr(0, 9) == "<![CDATA[") {
    size_t start = pos_ + 9;
    size_t e = text_.find("]]>", start);
    size_t end = e == std::string_view::npos ? text_.size() : e;
    part = TXmlPart();
    part.kind = TXmlPart::CData;
    part.text.assign(text_.substr(start, end - start));
    pos_ = e == std::string_view::npos ? text_.size() : e + 3;
    return true;
  }
  if (rest.substr(0, 2) == "<!") {  // document type, with an internal subset in brackets
    int brackets = 0;
    size_t i = pos_ + 2;
    for (; i < text_.size(); ++i) {
      // The ">" of a declaration inside the brackets does not end the document type; only one
      // outside them does.
      if (text_[i] == '[') ++brackets;
      else if (text_[i] == ']' && brackets > 0) --brackets;
      else if (text_[i] == '>' && brackets == 0) break;
    }
    pos_ = i < text_.size() ? i + 1 : text_.size();
    return false;
  }
  if (rest.substr(0, 2) == "<?") {
    pos_ += 2;
    skip_past("?>");
    return false;
  }
  bool end_tag = rest.size() > 1 && rest[1] == '/';
  size_t i = pos_ + (end_tag ? 2 : 1);
  size_t name_start = i;
  while (i < text_.size() && !IsNameEnd(text_[i])) ++i;
  part = TXmlPart();
  part.name.assign(text_.substr(name_start, i - name_start));
  if (end_tag) {
    // Anything between the name and the ">" of an end tag is dropped.
    size_t gt = text_.find('>', i);
    pos_ = gt == std::string_view::npos ? text_.size() : gt + 1;
    part.kind = TXmlPart::EndTag;
    return !part.name.empty();
  }
  part.kind = TXmlPart::StartTag;
  while (i < text_.size()) {
    while (i < text_.size() && IsSpace(text_[i])) ++i;
    if (i >= text_.size()) break;
    char c = text_[i];
    if (c == '>') {
      ++i;
      break;
    }
    if (c == '/') {
      ++i;
      // A "/" with no ">" right behind it is passed over, and the attributes go on.
      if (i < text_.size() && text_[i] == '>') {
        part.kind = TXmlPart::EmptyTag;
        ++i;
        break;
      }
      continue;
    }
    if (c == '<') break;  // a tag left open: the next one starts here
    size_t an = i;
    while (i < text_.size() && !IsNameEnd(text_[i])) ++i;
    if (i == an) {  // a lone "="
      ++i;
      continue;
    }
    std::string name(text_.substr(an, i - an));
    while (i < text_.size() && IsSpace(text_[i])) ++i;
    std::string value;
    if (i < text_.size() && text_[i] == '=') {
      ++i;
      while (i < text_.size() && IsSpace(text_[i])) ++i;
      if (i < text_.size() && (text_[i] == '"' || text_[i] == '\'')) {
        char q = text_[i++];
        size_t e = text_.find(q, i);
        if (e == std::string_view::npos) e = text_.size();
        value.assign(text_.substr(i, e - i));
        i = e < text_.size() ? e + 1 : e;
      } else {
        // An unquoted value runs to whitespace or ">", so the slashes of a URL belong to it. In
        // "n=v/>" the run is "v/", and the slash right before the ">" is taken off as the end of
        // an empty-element tag.
        size_t vs = i;
        while (i < text_.size() && !IsSpace(text_[i]) && text_[i] != '>') ++i;
        // "a=1/>" ends an empty-element tag.
        if (i < text_.size() && text_[i] == '>' && i > vs && text_[i - 1] == '/') {
          value.assign(text_.substr(vs, i - 1 - vs));
          part.kind = TXmlPart::EmptyTag;
          part.attributes.emplace_back(std::move(name), DecodeXmlEntities(value));
          ++i;
          pos_ = i;
          return !part.name.empty();
        }
        value.assign(text_.substr(vs, i - vs));
      }
      // Done before decoding, so that only literal tabs and line breaks become blanks and one
      // written as "&#9;" stays a tab.
      for (char& ch : value)
        if (ch == '\t' || ch == '\n' || ch == '\r') ch = ' ';
      value = DecodeXmlEntities(value);
    }
    part.attributes.emplace_back(std::move(name), std::move(value));
  }
  pos_ = i;
  return !part.name.empty();
}

}  // namespace solvan::xml
