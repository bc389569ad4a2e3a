// A crossbar's outputs, each with the inputs it can take, named by their
// connectors as the setup wizard shows them: "Video Out", "Tuner In",
// "Composite In", "Composite In (1)" for the second input of a type.
//
// Threading: plain values; reading asks the crossbar on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace solvan::tv::devices {
class TCrossbar;
}

namespace solvan::tv::graph {

struct TSTVCrossbarPinInfo {
  int32_t Index = 0;  // on its own side of the crossbar
  int32_t ConnectorType = 0;
  std::string Name;
};

struct TSTVCrossbarOutputInfo {
  TSTVCrossbarPinInfo Pin;
  // The inputs routable to the output, in input order.
  std::vector<TSTVCrossbarPinInfo> Inputs;
  // The input routed to the output now; -1 when unreadable.
  int32_t RoutedTo = -1;
};
using TSTVCrossbarOutputs = std::vector<TSTVCrossbarOutputInfo>;

// Appends the crossbar's outputs in output order; an output or input whose
// information cannot be read is left out.
void GetCrossbarPins(devices::TCrossbar& crossbar, TSTVCrossbarOutputs& outputs);

}  // namespace solvan::tv::graph
