// A TV module on the modules' frame as the frame's tests meet it. Its
// settings: "lineup"; "on-failure" ("dialog", "close" or "error") for the
// walk at "plugin.loaded", after which it logs "listings <id>" (debug) when
// the walk worked; "screens", stand-ins for TV screens as comma-separated
// "<name>+" or "<name>-", each logging "offered to <name>" (debug) for every
// message forwarded to it and answering pass-on true (+) or false (-).
// At its load it subscribes to the mask of its setting "mask" (none when
// empty); every message but "plugin.loaded" is forwarded to the stand-ins in
// order.
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/com_server.h"
#include "tv/modules/common/tv_module.h"

using solvan::com::ComPtr;
using solvan::kit::PropertyTable;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;
using solvan::tv::modules::TTVModule;
using solvan::tv::modules::TWalkFailure;

namespace {

const PropertyTable kProperties{
    solvan::tv::modules::LineupRow("TV Lineup", "Choose a TV lineup"),
    {"on-failure", "On failure", "string", Variant("error"), ""},
    {"screens", "Screens", "string", Variant(""), ""},
    {"mask", "Mask", "string", Variant(""), ""},
};

class TStandInScreen final : public solvan::kit::PluginBase<> {
 public:
  TStandInScreen(std::string name, bool pass_on)
      : PluginBase(ISolvanPlugin::kIID, true), name_(std::move(name)), pass_on_(pass_on) {}

 protected:
  bool HandleMessage(ISolvanMessage*) override {
    LogDebug("offered to " + name_);
    return !pass_on_;
  }

 private:
  std::string name_;
  bool pass_on_;
};

class TFrameProbe final : public TTVModule, public solvan::com::ComModuleObject {
 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  std::string SettingsChanged() override {
    std::string error = TTVModule::SettingsChanged();
    screens_.clear();
    std::istringstream specs(Settings().Text("screens"));
    for (std::string spec; std::getline(specs, spec, ',');)
      if (spec.size() > 1)
        screens_.emplace_back(solvan::com::MakeCom<TStandInScreen>(spec.substr(0, spec.size() - 1), spec.back() == '+'));
    return error;
  }

  bool HandleMessage(ISolvanMessage* message) override {
    if (solvan::kit::FoldedSubject(message) != "plugin.loaded") {
      if (screens_.size() == 2) return !Forward(message, {screens_[0].get(), screens_[1].get()});
      if (screens_.size() == 1) return !Forward(message, {screens_[0].get()});
      return !Forward(message, {});
    }
    if (!Settings().Text("mask").empty()) OleCheck(System()->AddSubjectMask(Settings().Text("mask")));
    const std::string on_failure = Settings().Text("on-failure");
    const TWalkFailure policy = on_failure == "dialog"  ? TWalkFailure::kNoListingsDialog
                                : on_failure == "close" ? TWalkFailure::kCloseSilently
                                                        : TWalkFailure::kError;
    if (!OpenLineup(policy)) return false;
    int32_t id = 0;
    OleCheck(Listings()->get_ID(&id));
    LogDebug("listings " + std::to_string(id));
    return false;
  }

 private:
  std::vector<ComPtr<ISolvanPlugin>> screens_;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
namespace {
constexpr CLSID kProbeClass = solvan::com::MakeGuid("{8C3F2E61-5A47-4D19-B0E2-7F6A1C9D3B54}");
}  // namespace
SOLVAN_COM_CLASS(TFrameProbe, kProbeClass, "Frame Probe", "")
