// A graph file's reading up to its filter records and connection steps: the
// selections, every attribute, the categories, pin names, the "scan" element
// and the device elements, without creating any element; and the crossbar's
// name and the flags as the capture inspection reads them.
#include <libxml/xpath.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tv/tuner/library/graph/stv_graph.h"
#include "tv/tuner/library/inspection/stv_inspection.h"

using namespace solvan::tv::graph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TXmlDocument doc = ParseGraphText(std::string(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  try {
    TGraphSelection s = SelectGraphSection(doc.get(), "sink");
    for (xmlNode* node : s.Filters) {
      FindCategory(GetXmlNodeAttribute(node, "category"));
      for (const char* name : {"id", "name", "clsid", "auto", "flags"}) GetXmlNodeAttribute(node, name);
    }
    for (xmlNode* node : s.Connects)
      for (const char* name : {"output_filter", "output_pin", "input_filter", "input_pin", "render", "render_add",
                               "auto_demux"})
        GetXmlNodeAttribute(node, name);
  } catch (const std::exception&) {
  }
  try {
    solvan::tv::inspection::CrossbarFilterName(doc.get());
  } catch (const std::exception&) {
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  GetXmlNodeAttribute(root, "device");
  (void)GetXmlNodeAttribute(root, "flags").find("BDA");
  for (xmlNode* child = root ? root->children : nullptr; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) GetXmlNodeAttribute(child, "id");
  xmlXPathContext* ctxt = xmlXPathNewContext(doc.get());
  if (ctxt) {
    xmlXPathObject* scan = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//scan"), ctxt);
    if (scan && scan->nodesetval && scan->nodesetval->nodeNr > 0)
      for (const char* name : {"min-quality", "min-present", "min-locked"})
        GetXmlNodeAttribute(scan->nodesetval->nodeTab[0], name);
    if (scan) xmlXPathFreeObject(scan);
    xmlXPathFreeContext(ctxt);
  }
  return 0;
}
