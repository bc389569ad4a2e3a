// Graph description texts for the graph tests: a graph of the file tuner with
// its "sink" section, its filters and their connections.
#pragma once

#include <string>

namespace solvan::tv::graph_text {

inline std::string Graph(const std::string& sink, const std::string& before = "") {
  return "<graph device=\"Solvan File Tuner\" flags=\"BDA\">" + before + "<sink>" + sink + "</sink></graph>";
}

inline std::string Filter(const std::string& id, const std::string& category, const std::string& extra = "") {
  return "<filter id=\"" + id + "\" category=\"" + category + "\" " + extra + "/>";
}

inline std::string Connect(const std::string& out, const std::string& out_pin, const std::string& in,
                           const std::string& in_pin) {
  return "<connect output_filter=\"" + out + "\" output_pin=\"" + out_pin + "\" input_filter=\"" + in +
         "\" input_pin=\"" + in_pin + "\"/>";
}

}  // namespace solvan::tv::graph_text
