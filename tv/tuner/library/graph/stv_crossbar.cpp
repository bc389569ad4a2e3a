/*
 * Lists a crossbar's outputs with their present route and the inputs each can take, appending to
 * the caller's list, which stays unchanged when the pin counts cannot be read.
 */
#include "tv/tuner/library/graph/stv_crossbar.h"

#include <map>

#include "tv/tuner/devices/tuner_devices.h"
#include "tv/tuner/library/graph/stv_utility.h"

namespace solvan::tv::graph {

void GetCrossbarPins(devices::TCrossbar& crossbar, TSTVCrossbarOutputs& outputs) {
  int32_t output_count = 0, input_count = 0;
  if (!crossbar.PinCounts(output_count, input_count)) return;
  for (int32_t o = 0; o < output_count; ++o) {
    int32_t type = 0;
    // Unreadable pins are skipped, so an entry's place in the list can differ from its pin number.
    if (!crossbar.PinInfo(false, o, type)) continue;
    TSTVCrossbarOutputInfo entry;
    entry.Pin = {o, type, PhysicalConnectorName(type) + " Out"};
    entry.RoutedTo = crossbar.IsRoutedTo(o);
    std::map<int32_t, int32_t> seen;  // connector type: earlier inputs of this output
    for (int32_t i = 0; i < input_count; ++i) {
      int32_t input_type = 0;
      if (!crossbar.CanRoute(o, i) || !crossbar.PinInfo(true, i, input_type)) continue;
      std::string name = PhysicalConnectorName(input_type) + " In";
      // Reads the count before raising it: three inputs of one type get no suffix, " (1)" and "
      // (2)".
      const int32_t earlier = seen[input_type]++;
      if (earlier > 0) name += " (" + std::to_string(earlier) + ")";
      entry.Inputs.push_back({i, input_type, std::move(name)});
    }
    outputs.push_back(std::move(entry));
  }
}

}  // namespace solvan::tv::graph
