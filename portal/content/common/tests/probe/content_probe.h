// A plug-in that consumes nothing and keeps the system object of its first
// message, so that a test calls the content library with a real one.
#pragma once

#include "foundation/plugin_kit/plugin_base.h"
#include "platform/com/com_server.h"

inline constexpr const char* kContentProbeId = "{F4609244-C123-46BA-8080-D12710208EE4}";

namespace {

class TContentProbe final : public solvan::kit::PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TContentProbe() : PluginBase(ISolvanPlugin::kIID, true) {}
  ISolvanSystem* SystemObject() const { return System(); }

 protected:
  bool HandleMessage(ISolvanMessage*) override { return false; }
};

}  // namespace
