// 100,000 "Photo" elements through ParseFlatList against a minimal libxml2
// SAX2 program that collects the same values into plain maps, side by side in
// one run (goal: at most 1.5 times its time); first the peak memory growth
// of a reader that parses 10,000 and 100,000 elements from a generated
// stream, each in a child process of its own, so the figures do not mix.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/objects/intf_object.h"
#include "portal/service/flat_list/flat_list_parser.h"

using solvan::com::ComPtr;

namespace {

constexpr int kElements = 100000;

// Each element carries attributes, nested texts, nested attributes and an entity, so both readers
// meet every kind of value. Element 100 gets id 100 and owner id u3, since 100 % 97 is 3.
std::string PhotoElement(int i) {
  return "<Photo id=\"" + std::to_string(i) + "\" secret=\"a1b2c3\" server=\"7\" w=\"640\" h=\"480\">"
         "<title>Photo number " + std::to_string(i) + " &amp; more</title><owner id=\"u" + std::to_string(i % 97) +
         "\">Photo Club</owner><thumb url=\"http://img.example/t/" + std::to_string(i) + ".jpg\"/></Photo>\n";
}

// The reply, generated while it is read: the document itself is never in memory.
class ReplyBuffer : public std::streambuf {
 public:
  explicit ReplyBuffer(int elements) : elements_(elements) { Refill("<?xml version=\"1.0\"?>\n<rsp><photos>\n"); }

 protected:
  // Called when the current chunk is used up. It hands out the elements in chunks, then the
  // closing tags once, then end of file. A chunk stops growing with the element that takes it to
  // 60,000 bytes or more, so it overshoots by less than one element.
  int_type underflow() override {
    if (next_ < elements_) {
      std::string chunk;
      while (next_ < elements_ && chunk.size() < 60000) chunk += PhotoElement(next_++);
      Refill(chunk);
    } else if (!closed_) {
      closed_ = true;
      Refill("</photos></rsp>\n");
    } else {
      return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
  }

 private:
  // The get area points into chunk_, so the text has to be stored before the pointers are set.
  void Refill(const std::string& text) {
    chunk_ = text;
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
  }
  std::string chunk_;
  int elements_, next_ = 0;
  bool closed_ = false;
};

std::string& Reply() {
  static std::string reply = [] {
    ReplyBuffer buffer(kElements);
    std::ostringstream out;
    out << &buffer;
    return out.str();
  }();
  return reply;
}

// ---- the reference: libxml2's SAX2 push parser collecting into maps ----

struct Collector {
  std::vector<std::map<std::string, std::string>> items;
  // Points into items and is taken anew at each Photo, because growing the vector can move the
  // maps; null outside a Photo.
  std::map<std::string, std::string>* current = nullptr;
  // Both stacks hold one entry per open element, pushed in RefStart and popped in RefEnd, so
  // back() belongs to the innermost open element.
  std::vector<std::string> texts;
  std::vector<std::vector<std::pair<std::string, std::string>>> attributes;
};

void RefStart(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*, int, const xmlChar**, int count, int,
              const xmlChar** attrs) {
  auto& c = *static_cast<Collector*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  const char* n = reinterpret_cast<const char*>(name);
  std::vector<std::pair<std::string, std::string>> list;
  // libxml2 passes five pointers per attribute: local name, prefix, namespace URI, value start and
  // value end. The value is not null-terminated, so its length is the difference of the last two.
  for (int i = 0; i < count; ++i)
    list.emplace_back(reinterpret_cast<const char*>(attrs[5 * i]),
                      std::string(reinterpret_cast<const char*>(attrs[5 * i + 3]),
                                  static_cast<size_t>(attrs[5 * i + 4] - attrs[5 * i + 3])));
  if (std::strcmp(n, "Photo") == 0) {
    c.current = &c.items.emplace_back();
    for (auto& [k, v] : list) (*c.current)[k] = v;
  }
  c.texts.emplace_back();
  c.attributes.push_back(std::move(list));
}

// For the owner element of Photo 5 this stores owner=Photo Club and owner.id=u5. A Photo's own
// attributes went in at its start, so its end only clears current.
void RefEnd(void* ctx, const xmlChar* name, const xmlChar*, const xmlChar*) {
  auto& c = *static_cast<Collector*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  const std::string n = reinterpret_cast<const char*>(name);
  if (n == "Photo") {
    c.current = nullptr;
  } else if (c.current) {
    if (!c.texts.back().empty()) (*c.current)[n] = c.texts.back();
    for (auto& [k, v] : c.attributes.back()) (*c.current)[n + "." + k] = v;
  }
  c.texts.pop_back();
  c.attributes.pop_back();
}

// The parser may deliver one text in several calls, for instance around an entity, so the pieces
// are appended.
void RefText(void* ctx, const xmlChar* text, int length) {
  auto& c = *static_cast<Collector*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  if (!c.texts.empty()) c.texts.back().append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

size_t Reference(const std::string& reply) {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  // Fills in the default SAX2 handlers, so it must come before the three assignments below, which
  // it would otherwise overwrite.
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = RefStart;
  handler.endElementNs = RefEnd;
  handler.characters = RefText;
  Collector collector;
  // With no user data given, libxml2 passes the parser context itself to the callbacks. They reach
  // the collector through its _private field, which must therefore be set before the first chunk.
  xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, nullptr);
  xmlCtxtUseOptions(ctx, XML_PARSE_NONET);
  ctx->_private = &collector;
  for (size_t offset = 0; offset < reply.size(); offset += 65536) {
    const size_t n = std::min<size_t>(65536, reply.size() - offset);
    // The last argument is true only for the final piece, where offset + n reaches the size; it
    // tells the parser that the document ends there.
    xmlParseChunk(ctx, reply.data() + offset, static_cast<int>(n), offset + n == reply.size());
  }
  xmlFreeParserCtxt(ctx);
  return collector.items.size();
}

// Mean seconds per iteration, set by the two benchmarks and read by main after the run.
double seconds[2] = {0, 0};  // flat list, reference

void FlatList(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::istringstream stream(Reply());
    ComPtr<ISolvanItemList> list;
    ParseFlatList(stream, "Photo", list);
    int32_t count = 0;
    list->get_Count(&count);
    if (count != kElements) state.SkipWithError("wrong item count");
  }
  seconds[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
}

void LibXml2Sax(benchmark::State& state) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (Reference(Reply()) != kElements) state.SkipWithError("wrong item count");
  seconds[1] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               static_cast<double>(state.iterations());
}

BENCHMARK(FlatList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(LibXml2Sax)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// How much a child's peak resident size grows while it reads the generated reply.
long PeakGrowthKbOfChild(int elements) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    {
      ReplyBuffer buffer(elements);
      std::istream stream(&buffer);
      ComPtr<ISolvanItemList> list;
      ParseFlatList(stream, "Photo", list);
      // ru_maxrss is a high-water mark that never falls, so the difference to the first reading is
      // the growth of the peak.
      getrusage(RUSAGE_SELF, &after);
    }
    const long growth = after.ru_maxrss - before.ru_maxrss;
    // _exit() skips the exit handlers and the stdio buffers inherited from the parent.
    _exit(write(out[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  // If the parent kept its write end open, read() would never see end of file when a child dies
  // before writing.
  close(out[1]);
  long growth = -1;
  if (read(out[0], &growth, sizeof growth) != sizeof growth) growth = -1;
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? growth : -1;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  solvan::objects::UseSuiteTypeLibraryFile(SUITE_TYPELIB);
  // Before the reply of the timed runs is in memory.
  const long growth_10k = PeakGrowthKbOfChild(10000), growth_100k = PeakGrowthKbOfChild(100000);
  Reply();  // generated before any measurement
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // When a filter leaves out LibXml2Sax, seconds[1] stays 0 and no ratio is printed.
  if (seconds[1] > 0) std::printf("ParseFlatList / libxml2 SAX2: %.2f (goal at most 1.5)\n", seconds[0] / seconds[1]);
  std::printf("peak memory growth while reading, 10,000 elements: %ld KB; 100,000 elements: %ld KB\n", growth_10k,
              growth_100k);
  return 0;
}
