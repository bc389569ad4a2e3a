// A 1,000-item Media RSS feed with three media:content each, from the reply
// text through the web video search's reader into a menu, against a minimal
// libxml2 program that parses the same text and evaluates the same XPath
// expressions on each item, side by side in one run (goal: at most 1.5 times
// its time); the peak memory of the process after.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "portal/content/clipseek/clipseek_results.h"
#include "portal/content/common/testing/plain_menu.h"
#include "testing/bench_ratio.h"

namespace {

constexpr int kItems = 1000;
// The feed offers rates of 300, 700 and 1500, so with this limit the reference has to settle on
// 700, passing a lower rate and rejecting a higher one.
constexpr int32_t kBandwidth = 1000;
const char* const kMediaNs = "http://search.yahoo.com/mrss";

std::string Feed() {
  std::string f = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\" xmlns:media=\"" + std::string(kMediaNs) +
                  "\"><channel><title>Bench</title>\n";
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    f += "<item><title>Clip " + n + " &amp; friends</title><description>About clip " + n +
         "</description><link>http://e.example/" + n + "</link><image>http://e.example/" + n + ".jpg</image>";
    // A rate of 700 gives width 350 and, by integer division, height 233; durations run from 60 to
    // 659 and start over after 600 items.
    for (int rate : {300, 700, 1500})
      f += "<media:content url=\"http://e.example/" + n + "-" + std::to_string(rate) + ".wmv\" bitrate=\"" +
           std::to_string(rate) + "\" width=\"" + std::to_string(rate / 2) + "\" height=\"" +
           std::to_string(rate / 3) + "\" duration=\"" + std::to_string(60 + i % 600) + "\"/>";
    f += "</item>\n";
  }
  return f + "</channel></rss>\n";
}

// Built at the first call and kept for the process, so both benchmarks and the size printed in
// main refer to the same bytes.
const std::string& Text() {
  static const std::string text = Feed();
  return text;
}

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    solvan::portal::content::testing::TPlainMenu menu;
    solvan::portal::content::clipseek::load_reply(&menu, Text(), false, kBandwidth);
    if (menu.items.size() != static_cast<size_t>(kItems)) state.SkipWithError("items missing");
    benchmark::DoNotOptimize(menu.items.data());
  }
}

// Returns the text of the first node matched, or an empty string when nothing matches. It leaves
// ctx->node on the given context, so a caller that evaluates by itself afterwards must set the
// node again.
std::string Eval(xmlXPathContextPtr ctx, xmlNodePtr context, const char* xpath) {
  ctx->node = context;
  xmlXPathObjectPtr r = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), ctx);
  std::string out;
  if (r && r->nodesetval && r->nodesetval->nodeNr > 0) {
    xmlChar* c = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
    if (c) out = reinterpret_cast<const char*>(c);
    xmlFree(c);
  }
  xmlXPathFreeObject(r);
  return out;
}

// The same expressions, the same number of evaluations per item (the chosen
// content read four times, its rates read each time), values into plain lists.
void BM_Reference(benchmark::State& state) {
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(Text().data(), static_cast<int>(Text().size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    // XPath takes prefixes from the context and not from the document's xmlns declarations;
    // without this, media:content could not be evaluated.
    xmlXPathRegisterNs(ctx, BAD_CAST "media", BAD_CAST kMediaNs);
    ctx->node = reinterpret_cast<xmlNodePtr>(doc);
    xmlXPathObjectPtr items = xmlXPathEvalExpression(BAD_CAST "//rss/channel/item", ctx);
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < items->nodesetval->nodeNr; ++i) {
      xmlNodePtr item = items->nodesetval->nodeTab[i];
      std::vector<std::string> row;
      for (const char* x : {"title", "description", "media:content/@url", "image", "link"})
        row.push_back(Eval(ctx, item, x));
      for (const char* attribute : {"@url", "@width", "@height", "@duration"}) {
        // The Eval calls below move the context node to content elements, so it returns to the
        // item for each attribute; otherwise the second round would look for media:content inside
        // the chosen content.
        ctx->node = item;
        xmlXPathObjectPtr contents = xmlXPathEvalExpression(BAD_CAST "media:content", ctx);
        xmlNodePtr best = nullptr;
        unsigned best_rate = 0;
        for (int k = 0; k < contents->nodesetval->nodeNr; ++k) {
          unsigned rate = static_cast<unsigned>(std::atoi(Eval(ctx, contents->nodesetval->nodeTab[k], "@bitrate").c_str()));
          // For 300, 700 and 1500 the best goes from none to 300, then to 700, while 1500 exceeds
          // kBandwidth; a missing bitrate reads as 0 and is passed over.
          if (rate > 0 && rate > best_rate && rate <= static_cast<unsigned>(kBandwidth)) {
            best = contents->nodesetval->nodeTab[k];
            best_rate = rate;
          }
        }
        // When no rate fits, the first content stands in, so the row still gets its four
        // attributes.
        if (!best) best = contents->nodesetval->nodeTab[0];
        row.push_back(Eval(ctx, best, attribute));
        xmlXPathFreeObject(contents);
      }
      row.push_back(Eval(ctx, item, "title"));
      row.push_back("2015050077");
      row.push_back(std::to_string(i + 1));
      rows.push_back(std::move(row));
    }
    // The node set and the context point into the document, so the document is freed last.
    xmlXPathFreeObject(items);
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    if (rows.size() != static_cast<size_t>(kItems)) state.SkipWithError("items missing");
    benchmark::DoNotOptimize(rows.data());
  }
}

BENCHMARK(BM_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The benchmarks run before getrusage, so the peak covers both of them and not load_reply alone.
  int rc = solvan::testing::RunWithRatio(argc, argv, "BM_Ours", "BM_Reference", "load_reply / libxml2", "1.5 or less");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory: %ld KB (feed of %zu bytes)\n", usage.ru_maxrss, Text().size());
  return rc;
}
