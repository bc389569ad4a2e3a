// Analogue channel plans, data files of ours ("*.plan" in <root>/tv/tuning/
// analogue/): per plan the international dialling codes it serves, the
// video standard and two channel-to-frequency tables, off-air ("broadcast")
// and "cable", each made of runs of channels:
//
//   <channel-plan name="..." standard="PAL-BG" countries="31 49">
//     <broadcast><channels first="21" last="69" video-khz="471250" step-khz="8000"/></broadcast>
//     <cable>...</cable>
//   </channel-plan>
//
// Frequencies are video carriers in kHz.
//
// Threading: plain values; loading reads files only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace solvan::tv::devices {

struct TChannelPlan {
  std::string Name;
  std::vector<int32_t> Countries;
  std::string Standard;
  uint64_t StandardId = 0;  // v4l2_std_id
  // Channel number to video carrier in kHz.
  std::map<int32_t, int32_t> Broadcast, Cable;
};

// The plans of the folder's "*.plan" files in name order; a file that does
// not parse or holds a run out of order is left out.
std::vector<TChannelPlan> LoadChannelPlans(const std::string& folder);
// The installation's folder: <root>/tv/tuning/analogue/.
std::string InstalledChannelPlanFolder();
// The plan serving the dialling code; null when none does.
const TChannelPlan* FindChannelPlan(const std::vector<TChannelPlan>& plans, int32_t country_code);
// The V4L2 standard of a name ("NTSC-M", "PAL-BG", ...); 0 when unknown.
uint64_t VideoStandardId(const std::string& name);

}  // namespace solvan::tv::devices
