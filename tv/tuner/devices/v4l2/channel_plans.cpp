/*
 * Turns the channel plan files of a folder into TChannelPlan values and answers lookups on them.
 * LoadChannelPlans collects the files, ReadPlan parses each one and ReadTable expands its runs
 * into one map entry per channel. A plan is taken whole or dropped, so the loaded list holds no
 * half-read tables. Nothing is cached here: the caller owns the vector that FindChannelPlan
 * searches.
 */
#include "tv/tuner/devices/v4l2/channel_plans.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <linux/videodev2.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

#include "foundation/install_folders.h"

namespace solvan::tv::devices {

namespace {

// A missing attribute reads as an empty string, which Number refuses, so a run lacking a value
// counts as malformed. The libxml2 string is copied before it is freed.
std::string Attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return "";
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

// The whole text must be a decimal number: "8000k" fails because strtol stops at the k. The bounds
// keep the cast to int32_t exact.
bool Number(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (*end || n < -1000000000L || n > 1000000000L) return false;
  value = static_cast<int32_t>(n);
  return true;
}

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The runs of a table element; false when one is malformed.
bool ReadTable(const xmlNode* table, std::map<int32_t, int32_t>& channels) {
  for (const xmlNode* run = table->children; run; run = run->next) {
    if (!IsElement(run, "channels")) continue;
    int32_t first = 0, last = 0, video = 0, step = 0;
    if (!Number(Attribute(run, "first"), first) || !Number(Attribute(run, "last"), last) ||
        !Number(Attribute(run, "video-khz"), video) || !Number(Attribute(run, "step-khz"), step) || first < 0 ||
        last < first || last - first > 1000 || video <= 0 || step <= 0)
      return false;
    // With first 21, video-khz 471250 and step-khz 8000, channel 23 gets 471250 + 2 * 8000 =
    // 487250. A channel already in the table makes emplace fail, so overlapping runs refuse the
    // whole table.
    for (int32_t channel = first; channel <= last; ++channel) {
      if (!channels.emplace(channel, video + (channel - first) * step).second) return false;
    }
  }
  return !channels.empty();
}

bool ReadPlan(const std::string& file, TChannelPlan& plan) {
  // The nodes belong to the document, so doc must live until the last of them is read; the deleter
  // frees it on each return.
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING), xmlFreeDoc);
  const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root || !IsElement(root, "channel-plan")) return false;
  plan.Name = Attribute(root, "name");
  plan.Standard = Attribute(root, "standard");
  plan.StandardId = VideoStandardId(plan.Standard);
  std::istringstream codes(Attribute(root, "countries"));
  for (std::string code; codes >> code;) {
    int32_t value = 0;
    if (!Number(code, value)) return false;
    plan.Countries.push_back(value);
  }
  bool broadcast = false, cable = false;
  for (const xmlNode* child = root->children; child; child = child->next) {
    if (IsElement(child, "broadcast")) broadcast = ReadTable(child, plan.Broadcast);
    if (IsElement(child, "cable")) cable = ReadTable(child, plan.Cable);
  }
  return broadcast && cable && plan.StandardId != 0 && !plan.Countries.empty();
}

}  // namespace

uint64_t VideoStandardId(const std::string& name) {
  static const struct {
    const char* Name;
    v4l2_std_id Id;
  } kStandards[] = {
      {"NTSC-M", V4L2_STD_NTSC_M},   {"NTSC-M-JP", V4L2_STD_NTSC_M_JP}, {"PAL-BG", V4L2_STD_PAL_BG},
      {"PAL-I", V4L2_STD_PAL_I},     {"PAL-DK", V4L2_STD_PAL_DK},       {"SECAM-L", V4L2_STD_SECAM_L},
      {"SECAM-DK", V4L2_STD_SECAM_DK}, {"PAL-M", V4L2_STD_PAL_M},       {"PAL-N", V4L2_STD_PAL_N},
  };
  for (const auto& s : kStandards)
    if (strcasecmp(s.Name, name.c_str()) == 0) return s.Id;
  return 0;
}

std::vector<TChannelPlan> LoadChannelPlans(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".plan") files.push_back(it->path().string());
  // Directory order is unspecified. Sorting makes the choice repeatable when two plans name the
  // same country, since FindChannelPlan takes the first.
  std::sort(files.begin(), files.end());
  std::vector<TChannelPlan> plans;
  for (const std::string& file : files) {
    TChannelPlan plan;
    if (ReadPlan(file, plan)) plans.push_back(std::move(plan));
  }
  return plans;
}

std::string InstalledChannelPlanFolder() { return ::GetRootFolder() + "tv/tuning/analogue/"; }

// The answer points into plans, so it holds only while that vector is neither changed nor
// destroyed.
const TChannelPlan* FindChannelPlan(const std::vector<TChannelPlan>& plans, int32_t country_code) {
  for (const TChannelPlan& plan : plans)
    if (std::find(plan.Countries.begin(), plan.Countries.end(), country_code) != plan.Countries.end()) return &plan;
  return nullptr;
}

}  // namespace solvan::tv::devices
