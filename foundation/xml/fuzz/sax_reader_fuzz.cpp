// Feeds arbitrary bytes as an XML file to the event-driven reader, building
// elements and not: it must end, keep its element stack in step and fail only
// with its own errors.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/objects/intf_object.h"
#include "foundation/xml/sax_parser.h"

using solvan::objects::UseSuiteTypeLibraryFile;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

class CheckingParser : public TSaxParser {
 public:
  int depth = 0;

 protected:
  void StartElement(TSaxElement& element, bool& Continue) override {
    Check(CurrentElement() == &element);
    Check(element.Parent == nullptr ? depth == 0 : depth > 0);
    ++depth;
    TSaxParser::StartElement(element, Continue);
  }
  void EndElement(TSaxElement& element, bool& Continue) override {
    Check(CurrentElement() == &element);
    Check(element.Text.empty() || (static_cast<unsigned char>(element.Text.front()) > ' ' &&
                                   static_cast<unsigned char>(element.Text.back()) > ' '));
    --depth;
    TSaxParser::EndElement(element, Continue);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Attribute items serve IDispatch from the suite's staged type library.
  static const bool library = [] {
    UseSuiteTypeLibraryFile(std::string(SAX_READER_STAGE_DIR) + "/SolvanSuite.tlb");
    return true;
  }();
  (void)library;
  char name[] = "/tmp/sax_reader_fuzz_XXXXXX";
  const int fd = mkstemp(name);
  Check(fd >= 0);
  close(fd);
  const std::string file = name;
  FILE* f = std::fopen(file.c_str(), "wb");
  Check(f != nullptr);
  if (size > 0) Check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);
  for (bool build : {true, false}) {
    CheckingParser parser;
    parser.BuildElements = build;
    try {
      parser.ParseFile(file);
      Check(parser.CurrentElement() == nullptr && parser.depth == 0);
    } catch (const std::runtime_error&) {
    }
  }
  std::remove(file.c_str());
  return 0;
}
