/*
 * Reads XML from a file or stream in chunks and feeds it to libxml2's push parser, turning the
 * library's callbacks into calls on TSaxParser. ParseFile and ParseStream supply only a read
 * function and the wording of errors; Parse does the work for both. Open elements live on stack_:
 * a start pushes one, text is appended to the top, and an end trims, reports and pops it. With
 * BuildElements off, only element names are reported. An exception from a handler is kept in
 * failure_, stops the library and is rethrown once control is back in Parse.
 */
#include "foundation/xml/sax_parser.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <istream>
#include <new>
#include <stdexcept>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"

using solvan::oleauto::Variant;
using solvan::text::Trim;

namespace {

// Must stay within int, the type xmlParseChunk takes for a length.
constexpr size_t kChunkSize = 64 * 1024;

// Null becomes an empty view, because building a string_view from a null pointer is undefined.
std::string_view View(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

// The library's last message, without its line feed, with the line it names.
std::string ReaderMessage(xmlParserCtxtPtr context) {
  const xmlError* error = xmlCtxtGetLastError(context);
  if (!error || !error->message) return "the document is not well-formed";
  std::string message = Trim(error->message);
  if (error->line > 0) message += Format(", line %d", {error->line});
  return message;
}

// Keeps the library from printing errors itself; ReaderMessage fetches the last one from the
// context afterwards.
void IgnoreError(void*, xmlErrorPtr) {}

// External entities and DTDs are never fetched.
xmlParserInputPtr RefuseEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

// unique_ptr skips its deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

struct ContextFree {
  void operator()(xmlParserCtxtPtr c) const {
    // xmlFreeParserCtxt does not free the document hanging on the context, so that has to go
    // first.
    if (c->myDoc) xmlFreeDoc(c->myDoc);
    c->myDoc = nullptr;
    xmlFreeParserCtxt(c);
  }
};

}  // namespace

// An attribute's value (local name, prefix, namespace, value start, value
// end). Without entity substitution the library leaves references in values
// ("&#38;" for an ampersand); they are resolved as its own tree builder does,
// from the document's internal declarations only.
static std::string AttributeText(void* context, const xmlChar** attribute) {
  // The value points into the parser's buffer and is not zero-terminated, so only the end pointer
  // bounds it.
  const xmlChar* begin = attribute[3];
  const int length = static_cast<int>(attribute[4] - begin);
  // Without an ampersand there is nothing to resolve, and the bytes are copied as they are.
  if (!std::memchr(begin, '&', static_cast<size_t>(length)))
    return std::string(reinterpret_cast<const char*>(begin), static_cast<size_t>(length));
  // "a&#38;b" comes out as "a&b". The result is allocated by the library and must be released with
  // xmlFree; when decoding yields nothing, the raw text is returned.
  xmlChar* decoded = xmlStringLenDecodeEntities(static_cast<xmlParserCtxtPtr>(context), begin, length,
                                                XML_SUBSTITUTE_REF, 0, 0, 0);
  if (!decoded) return std::string(reinterpret_cast<const char*>(begin), static_cast<size_t>(length));
  std::string text(reinterpret_cast<const char*>(decoded));
  xmlFree(decoded);
  return text;
}

// Drops codes 0 to 32 at both ends without a copy of the text.
static void TrimInPlace(std::string& text) {
  // "  ab \n" is first cut to 4 characters, then loses 2 in front, leaving "ab". The casts matter:
  // where char is signed, the bytes of non-ASCII UTF-8 letters would be negative and pass for
  // blanks.
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  text.resize(e);
  size_t b = 0;
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  text.erase(0, b);
}

// The library's callbacks, with access to the parser.
struct TSaxCallbacks {
  // Relies on Parse having stored the parser in _private before the first chunk is fed.
  static TSaxParser& Parser(void* context) {
    return *static_cast<TSaxParser*>(static_cast<xmlParserCtxtPtr>(context)->_private);
  }

  static void StartElement(void* context, const xmlChar* local_name, const xmlChar*, const xmlChar*, int, const xmlChar**,
                           int attribute_count, int, const xmlChar** attributes) {
    TSaxParser& p = Parser(context);
    if (p.stopped_) return;
    try {
      // Called ahead of the BuildElements test, so names are reported in both modes.
      p.ElementNameSeen(View(local_name));
      if (!p.BuildElements) return;
      std::unique_ptr<TSaxElement> element = p.NewElement();
      element->Name.assign(View(local_name));
      // Each attribute: local name, prefix, namespace, value start, value end.
      for (int i = 0; i < attribute_count; ++i)
        element->Attributes->SetValue(View(attributes[5 * i]), Variant(AttributeText(context, attributes + 5 * i)));
      // Taken before the push, while the enclosing element is still the current one; the root gets
      // null.
      element->Parent = p.CurrentElement();
      // Pushed before the handler runs, so CurrentElement() inside the handler is the element
      // being reported.
      p.stack_.push_back(std::move(element));
      bool go_on = true;
      // The array belongs to the library and is good only during this callback. Reset clears the
      // pointer on the way out, even when the handler throws, so AttributeValue cannot read it
      // later.
      p.attributes_ = attributes;
      p.attribute_count_ = attribute_count;
      struct Reset {
        TSaxParser& p;
        ~Reset() { p.attributes_ = nullptr, p.attribute_count_ = 0; }
      } reset{p};
      p.StartElement(*p.stack_.back(), go_on);
      if (!go_on) p.Stop();
    } catch (...) {
      // An exception must not unwind through the library's C frames, so it is stored for Parse to
      // rethrow.
      p.failure_ = std::current_exception();
      p.Stop();
    }
  }

  static void EndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    TSaxParser& p = Parser(context);
    if (p.stopped_ || !p.BuildElements || p.stack_.empty()) return;
    bool go_on = true;
    try {
      TSaxElement& top = *p.stack_.back();
      // Trimmed before the handler sees the element.
      TrimInPlace(top.Text);
      p.EndElement(top, go_on);
    } catch (...) {
      p.failure_ = std::current_exception();
      go_on = false;
    }
    // Runs even after the handler threw. The record may be reused for the next element, so
    // handlers must not keep a pointer to it.
    p.FreeElement(std::move(p.stack_.back()));
    p.stack_.pop_back();
    if (!go_on) p.Stop();
  }

  // Text may arrive in several pieces and goes to the innermost open element: in
  // <a>x<b>y</b>z</a>, b collects "y" and a collects "xz". With BuildElements off the stack is
  // empty and text is dropped.
  static void Characters(void* context, const xmlChar* chunk, int length) {
    TSaxParser& p = Parser(context);
    if (p.stopped_ || p.stack_.empty()) return;
    std::string& text = p.stack_.back()->Text;
    const char* begin = reinterpret_cast<const char*>(chunk);
    const char* end = begin + length;
    // Leading blanks go when the element ends anyway; dropping them here keeps
    // the white space between the children of a large root from piling up.
    if (text.empty())
      while (begin < end && static_cast<unsigned char>(*begin) <= ' ') ++begin;
    text.append(begin, end);
  }
};

TSaxElement::TSaxElement() : Attributes(TDictionary::CreateCounted()) {}
TSaxElement::~TSaxElement() = default;

TSaxParser::TSaxParser() = default;

std::unique_ptr<TSaxElement> TSaxParser::NewElement() {
  // Reuses a record that FreeElement has emptied, saving a new dictionary for each element.
  if (spare_.empty()) return std::make_unique<TSaxElement>();
  std::unique_ptr<TSaxElement> element = std::move(spare_.back());
  spare_.pop_back();
  return element;
}

void TSaxParser::FreeElement(std::unique_ptr<TSaxElement> element) {
  // A guide nests a few levels deep; a record whose text grew large is
  // not worth its memory.
  constexpr size_t kMaxSpare = 16, kMaxKeptText = 4096;
  // Capacity is tested rather than size, because clearing a string usually keeps its memory. A
  // record without a dictionary is dropped too, since StartElement writes attributes without
  // testing for one.
  if (spare_.size() >= kMaxSpare || element->Text.capacity() > kMaxKeptText || !element->Attributes) return;
  element->Name.clear();
  element->Text.clear();
  // A record that could not be emptied is discarded; otherwise its old attributes would show up on
  // the next element.
  if (element->Attributes->Count() > 0 && FAILED(element->Attributes->Clear())) return;
  element->Parent = nullptr;
  spare_.push_back(std::move(element));
}
TSaxParser::~TSaxParser() = default;

std::string TSaxParser::AttributeValue(int index) const {
  // Gives a value only while the StartElement handler runs; at other times, ElementNameSeen
  // included, the result is empty. Each attribute takes five entries, so index 2 begins at entry
  // 10.
  if (!attributes_ || index < 0 || index >= attribute_count_) return {};
  return AttributeText(context_, attributes_ + 5 * index);
}

void TSaxParser::ElementNameSeen(std::string_view) {}

// An override that does not call this base method silences OnElementStart.
void TSaxParser::StartElement(TSaxElement& element, bool& Continue) {
  if (OnElementStart) OnElementStart(*this, element, Continue);
}

void TSaxParser::EndElement(TSaxElement& element, bool& Continue) {
  if (OnElementEnd) OnElementEnd(*this, element, Continue);
}

// Ends the current parse with an exception from Parse, even when the stop was wanted. Outside a
// parse it has no lasting effect, as Parse resets the flag when it begins.
void TSaxParser::Stop() {
  stopped_ = true;
  if (context_) xmlStopParser(static_cast<xmlParserCtxtPtr>(context_));
}

void TSaxParser::ParseFile(const std::string& file_name) {
  // A parse that broke off leaves its open elements behind; they must not become parents in this
  // one.
  stack_.clear();
  struct stat st {};
  if (::stat(file_name.c_str(), &st) != 0) throw std::runtime_error(Format("The file \"%s\" does not exist", {file_name}));
  ErrorText.clear();
  std::unique_ptr<FILE, FileCloser> file(std::fopen(file_name.c_str(), "rb"));
  // Saved right after fopen, before another call can change errno. The failure is raised through
  // the read function, so it gets the same wording as a read error.
  const std::string reason = file ? std::string() : std::strerror(errno);
  Parse(
      file_name.c_str(),
      [&](char* buffer, size_t size, size_t& n, bool& last) -> std::string {
        if (!file) return reason;
        n = std::fread(buffer, 1, size, file.get());
        if (n == 0 && std::ferror(file.get())) return std::strerror(errno);
        // A file of exactly 65536 bytes fills the first read, so last stays false; the second read
        // returns 0 bytes at end of file and closes the document with an empty chunk.
        last = n < size && std::feof(file.get());
        return {};
      },
      [&](const std::string& message) { return Format("Failed to parse data from file %s : %s", {file_name, message}); });
}

void TSaxParser::ParseStream(std::istream& stream) {
  stack_.clear();
  ErrorText.clear();
  Parse(
      nullptr,
      [&](char* buffer, size_t size, size_t& n, bool& last) -> std::string {
        stream.read(buffer, static_cast<std::streamsize>(size));
        if (stream.bad()) return "the stream could not be read";
        n = static_cast<size_t>(stream.gcount());
        // Reading fewer bytes than asked for sets eof, so the final, partly filled chunk is marked
        // as the last.
        last = stream.eof();
        return {};
      },
      [](const std::string& message) { return Format("Failed to parse data from stream : %s", {message}); });
}

void TSaxParser::Parse(const char* name, const std::function<std::string(char*, size_t, size_t&, bool&)>& read,
                       const std::function<std::string(const std::string&)>& describe) {
  auto fail = [&](const std::string& message) -> std::runtime_error {
    // Text that a handler left in ErrorText replaces the whole message, including the part naming
    // the file or stream.
    if (!ErrorText.empty()) return std::runtime_error(ErrorText);
    return std::runtime_error(describe(message));
  };
  stopped_ = false;
  failure_ = nullptr;

  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  // Fills in the library's default handlers, so it must precede the assignments below. The
  // defaults that stay build the document holding the internal entity declarations that
  // AttributeText looks up.
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = TSaxCallbacks::StartElement;
  handler.endElementNs = TSaxCallbacks::EndElement;
  handler.characters = TSaxCallbacks::Characters;
  // CDATA sections and ignorable white space count as ordinary text.
  handler.cdataBlock = TSaxCallbacks::Characters;
  handler.ignorableWhitespace = TSaxCallbacks::Characters;
  handler.processingInstruction = nullptr;
  handler.comment = nullptr;
  handler.reference = nullptr;
  handler.resolveEntity = RefuseEntity;
  handler.externalSubset = nullptr;
  handler.warning = nullptr;
  handler.error = nullptr;
  handler.serror = IgnoreError;

  // The XML library is linked in, so making its parser fails only for want of memory.
  std::unique_ptr<xmlParserCtxt, ContextFree> context(xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, name));
  if (!context) throw std::bad_alloc();
  // Entity substitution is not requested, which is why attribute values still need AttributeText.
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  context->_private = this;
  context_ = context.get();
  // Declared after context and so destroyed before it: on every way out, exceptions included,
  // context_ is cleared before the library's context is freed.
  struct Detach {
    TSaxParser& p;
    ~Detach() { p.context_ = nullptr; }
  } detach{*this};

  std::vector<char> buffer(kChunkSize);
  int rc = 0;
  for (;;) {
    size_t n = 0;
    bool last = false;
    const std::string error = read(buffer.data(), buffer.size(), n, last);
    if (!error.empty()) throw fail(error);
    // The final flag makes the library check that the document is complete, so an unclosed element
    // is reported here.
    rc = xmlParseChunk(context.get(), buffer.data(), static_cast<int>(n), last ? 1 : 0);
    if (rc != 0 || stopped_ || last) break;
  }
  // The order matters: a handler's exception also sets stopped_, and a stop can leave an error
  // code in rc. Testing from the most specific cause down reports the real one.
  if (failure_) std::rethrow_exception(failure_);
  if (stopped_) throw fail("Parsing was stopped");
  if (rc != 0 || !context->wellFormed) throw fail(ReaderMessage(context.get()));
}
