/*
 * Finds the stop time of a programme that has none by parsing the guide once into keys of channel
 * and start, sorting them, and searching for the key behind the programme's own. The constructor
 * both fills and sorts the list, so every lookup meets it in order.
 */
#include "tv/engine/xmltv/stop_time_finder.h"

#include <algorithm>

#include "foundation/text_utils.h"

using solvan::oleauto::VariantToString;
using solvan::text::FoldCase;
using solvan::text::Trim;

namespace {

std::string ProgrammeAttribute(const TSaxElement& element, const char* name) {
  return element.Attributes ? VariantToString(element.Attributes->GetValue(name)) : std::string();
}

std::string KeyOf(const TSaxElement& programme) {
  return ProgrammeAttribute(programme, "channel") + '\t' + ProgrammeAttribute(programme, "start");
}

}  // namespace

// The keys are gathered first and sorted once: a sorted insert per programme
// would be quadratic in a guide of weeks.
TXMLTVStopTimeFinder::TXMLTVStopTimeFinder(const std::string& file_name) {
  ParseFile(file_name);
  std::stable_sort(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The stable sort keeps equal folded keys in file order, so the first spelling survives.
  keys_.erase(std::unique(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
              keys_.end());
}

void TXMLTVStopTimeFinder::EndElement(TSaxElement& element, bool&) {
  if (element.Name != "programme") return;
  std::string key = KeyOf(element);
  keys_.emplace_back(FoldCase(key), std::move(key));
}

std::string TXMLTVStopTimeFinder::FindStopTime(const TSaxElement& programme) const {
  const std::string folded = FoldCase(KeyOf(programme));
  auto it = std::lower_bound(keys_.begin(), keys_.end(), folded,
                             [](const auto& entry, const std::string& key) { return entry.first < key; });
  // Needs an exact match before it steps on; a match on the last entry has no successor.
  if (it == keys_.end() || it->first != folded || ++it == keys_.end()) return std::string();
  const std::string& next = it->second;
  const size_t tab = next.find('\t');
  // The neighbour may belong to another channel, or to one that differs only in letter case;
  // neither gives a stop.
  if (Trim(next.substr(0, tab)) != ProgrammeAttribute(programme, "channel")) return std::string();
  return tab == std::string::npos ? std::string() : Trim(next.substr(tab + 1));
}
