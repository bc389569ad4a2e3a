/*
 * Reads infrared codes from an XML file and transmits them through a driver library to change
 * channels. Construction goes from code file to library to device, and a failure at any step
 * throws and leaves nothing open. Afterwards each change formats the number, looks up one code per
 * digit and hands it to the driver, then records the channel once everything was sent.
 */
#include "tv/tuner/library/changers/usbuirt_channel_changer.h"

#include <libxml/parser.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace solvan::tv::changers {

namespace {

// Network access, external entities and DTD loading stay off.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Falls back to a general text when the parser recorded no error, and trims the line break that
// libxml2 puts at the end of its messages.
std::string ParserMessage(xmlParserCtxt* ctxt) {
  const xmlError* e = xmlCtxtGetLastError(ctxt);
  std::string text = e && e->message ? e->message : "the document is not well-formed";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The element's own text: entity references are left out, so an entity
// can bring in nothing from outside the file.
std::string OwnText(const xmlNode* element) {
  std::string text;
  // Looks at direct children only, so text inside nested elements is left out as well. Text and
  // CDATA pieces are joined: "A&outside;B" gives "AB".
  for (const xmlNode* n = element->children; n; n = n->next)
    if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content)
      text += reinterpret_cast<const char*>(n->content);
  return text;
}

}  // namespace

// Answers null on failure and describes the reason in error, which may itself be null.
std::unique_ptr<TUSBUIRTCodeFile> TUSBUIRTCodeFile::Parse(const std::string& bytes, std::string* error) {
  std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (!ctxt) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  std::unique_ptr<TUSBUIRTCodeFile> file(new TUSBUIRTCodeFile);
  file->doc_.reset(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                     kParseOptions));
  // A document libxml2 rejects comes back as null, so a file object that is returned has a root
  // element.
  if (!file->doc_ || !xmlDocGetRootElement(file->doc_.get())) {
    if (error) *error = ParserMessage(ctxt.get());
    return nullptr;
  }
  return file;
}

TUSBUIRTCodeFile::TUSBUIRTCodeFile(const std::string& path) {
  std::string error;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // errno is read at once, before another call can overwrite it.
    error = std::strerror(errno);
  } else {
    // The extra parentheses keep this from being read as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto parsed = Parse(bytes, &error)) doc_ = std::move(parsed->doc_);
  }
  if (!doc_) throw std::runtime_error("Failed to open USBUIRT code file \"" + path + "\" : " + error);
}

// Matches the exact name, including case, among the root's direct children and takes the first one
// found. An empty element gives an empty text, which differs from a name that is absent.
std::optional<std::string> TUSBUIRTCodeFile::Code(const std::string& name) const {
  const xmlNode* root = xmlDocGetRootElement(doc_.get());
  for (const xmlNode* n = root ? root->children : nullptr; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name)) return OwnText(n);
  return std::nullopt;
}

TUSBUIRTChannelChanger::TUSBUIRTChannelChanger(ISolvanItem* properties)
    : TSTVChannelChanger(properties),
      codes_(PropertyText(properties, "code-file")),
      repeat_count_(PropertyInt(properties, "repeat-count", 1)) {
  // A full path, so the loader does not go through its search path.
  const std::string path = DriverFolder() + USBUIRT_FILE_NAME;
  std::string error;
  if (!library_.Open(path, &error))
    throw std::runtime_error("Failed to load USBUIRT DLL \"" + path + "\" : " + error);
  if (!library_.Bind(open_, "UUIRTOpen") || !library_.Bind(close_, "UUIRTClose") ||
      !library_.Bind(transmit_, "UUIRTTransmitIR"))
    throw std::runtime_error("Failed to obtain methods from USBUIRT DLL \"" + path + "\"");
  device_ = open_();
  // Throwing here skips the destructor, so a device that never opened is not closed; the members
  // already built still clean up after themselves.
  if (!device_) throw std::runtime_error("Failed to open the USBUIRT device");
}

TUSBUIRTChannelChanger::~TUSBUIRTChannelChanger() {
  // This body runs before the members are destroyed, so the library is still loaded when close_ is
  // called.
  if (device_) close_(device_);
}

void TUSBUIRTChannelChanger::Transmit(const std::string& name) {
  const std::optional<std::string> code = codes_.Code(name);
  if (!code) throw std::runtime_error("Failed to find IR code for " + name);
  // The delay is passed to the driver as its wait argument; nothing sleeps here.
  transmit_(device_, code->c_str(), USBUIRT_PRONTO_FORMAT, repeat_count_, ChangeDelay(), nullptr, nullptr, nullptr);
}

void TUSBUIRTChannelChanger::SetChannel(int32_t channel) {
  // Codes are looked up one at a time, so a missing one throws after the earlier digits have gone
  // out.
  for (char digit : FormatChannel(channel)) Transmit("CHANNEL" + std::string(1, digit));
  if (SendEnter()) Transmit("ENTER");
  // Comes last so that a failed change keeps the previous channel.
  TSTVChannelChanger::SetChannel(channel);
}

}  // namespace solvan::tv::changers
