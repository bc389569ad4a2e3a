// The drive watch service: announces discs arriving in and leaving the
// drives as "disk.inserted" and "disk.removed" (value "drive", the letter),
// and keeps the shell's auto-run for CD-ROM drives and its play verb for
// audio CDs off while it runs, as its settings ask.
//
// The switches' original values are kept in the plug-in's state file while
// they are changed, so a run that ends without "plugin.closing" leaves them
// to be put back by the next start. No desktop of this system reads them:
// the desktop's own auto-run stays as the user set it.
#include <memory>
#include <string>

#include "foundation/plugin_kit/plugin_base.h"
#include "foundation/plugin_kit/subject_table.h"
#include "interfaces/discs.h"
#include "media/drive_watch/cd_events.h"
#include "platform/com/com_server.h"

using solvan::com::ComPtr;
using solvan::drives::DriveEvent;
using solvan::drives::DriveEventSource;
using solvan::drives::TAudioCDEvents;
using solvan::drives::TAudioCDOptions;
using solvan::drives::TCDEvents;
using solvan::drives::TCDOptions;
using solvan::kit::FoldedSubject;
using solvan::kit::IntValue;
using solvan::kit::PluginBase;
using solvan::kit::PropertyTable;
using solvan::kit::SubjectTable;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

const PropertyTable kProperties{
    {"disable-autorun", "Disable auto run", "bool", Variant(true),
     "Set to true if you would like auto run to be disabled while the application is running."},
    {"disable-audioplay", "Disable audio CD auto play", "bool", Variant(true),
     "Set to true if you would like to disable auto playing of audio CDs by other players."},
};

// The wait for a data disc's mount, after which it counts as arrived anyway.
constexpr int32_t kMountWaitSeconds = 10;
constexpr const char* kMountWaitSubject = "drive-watch.mount-wait";

// State file names of the originals while they are changed.
constexpr const char* kSavedAutoRun = "saved-autorun";
const char* const kSavedVerbs[TAudioCDOptions::kKeys] = {"saved-audiocd-verb", "saved-classes-audiocd-verb"};

bool Has(ISolvanItem* item, const std::string& name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  OleCheck(item->Exists(name, &exists));
  return exists != VARIANT_FALSE;
}

Variant Get(ISolvanItem* item, const std::string& name) {
  Variant value;
  OleCheck(item->get_Values(Variant(name), &value));
  return value;
}

class TDiskInsert final : public PluginBase<>, public solvan::com::ComModuleObject {
 public:
  TDiskInsert() : PluginBase(ISolvanPlugin::kIID, true) {}

 protected:
  const PropertyTable& Properties() const override { return kProperties; }

  bool HandleMessage(ISolvanMessage* message) override {
    using Self = TDiskInsert;
    static const SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
        {"plugin.loaded", [](Self& self, ISolvanMessage*) { self.Start(); }},
        {"plugin.closing", [](Self& self, ISolvanMessage*) { self.Stop(); }},
        {kMountWaitSubject, [](Self& self, ISolvanMessage* m) {
           if (self.events_) self.events_->SettleElapsed(TextValue(m, "device"), IntValue(m, "wait"));
         }},
    };
    kSubjects.Dispatch(FoldedSubject(message), *this, message);
    return false;
  }

 private:
  void Start() {
    if (events_) return;
    try {
      OleCheck(System()->LoadState(state_.put()));
      RestoreLeftovers();
      events_ = std::make_unique<TAudioCDEvents>();
      source_ = DriveEventSource::Open([this](const DriveEvent& event) {
        if (events_) events_->Notify(event);
      });
      KeepOriginals();
      if (Settings().Bool("disable-audioplay")) {
        try {
          events_->OptionsAudioCD.SetAutoRun(false);
        } catch (const std::exception& e) {
          // The disc messages matter more than the verb: they flow all the same.
          Log(std::string("Failed to change the audio CD play verb : ") + e.what());
        }
      }
      if (Settings().Bool("disable-autorun")) events_->Options.SetAutoRun(false);
      events_->AfterArrival = [this](TCDEvents&, char letter) { Announce("disk.inserted", letter); };
      events_->AfterRemove = [this](TCDEvents&, char letter) { Announce("disk.removed", letter); };
      events_->OnWait = [this](const std::string& device, int32_t wait) { WaitForMount(device, wait); };
      events_->OnHandlerError = [this](const std::string& text) { Log(text); };
      Log("Disk insert notification activated");
    } catch (const std::exception& e) {
      Log(std::string("Failed to activate disk insert notification : ") + e.what());
    }
  }

  void Stop() {
    try {
      source_.reset();
      if (events_) {
        events_->Options.SetAutoRun(events_->Options.SavedAutoRun());
        events_->OptionsAudioCD.Restore();
        if (kept_) {
          OleCheck(state_->Clear());
          OleCheck(System()->SaveState(state_.get()));
        }
      }
    } catch (...) {
      // Nothing at the stop may keep the program from closing.
    }
    events_.reset();
  }

  // A run that ended without its stop left the switches changed: their
  // originals are in the state file.
  void RestoreLeftovers() {
    bool found = false;
    if (Has(state_.get(), kSavedAutoRun)) {
      TCDOptions().SetAutoRun(solvan::oleauto::VariantToBool(Get(state_.get(), kSavedAutoRun)));
      found = true;
    }
    for (size_t i = 0; i < TAudioCDOptions::kKeys; ++i) {
      if (!Has(state_.get(), kSavedVerbs[i])) continue;
      TAudioCDOptions::WriteVerb(i, solvan::oleauto::VariantToString(Get(state_.get(), kSavedVerbs[i])));
      found = true;
    }
    if (!found) return;
    OleCheck(state_->Clear());
    OleCheck(System()->SaveState(state_.get()));
  }

  // Before the switches change, their originals go to the state file.
  void KeepOriginals() {
    const bool autorun = Settings().Bool("disable-autorun") && TCDOptions::Present();
    bool verbs = false;
    if (autorun) OleCheck(state_->put_Values(Variant(kSavedAutoRun), Variant(events_->Options.SavedAutoRun())));
    if (Settings().Bool("disable-audioplay")) {
      for (size_t i = 0; i < TAudioCDOptions::kKeys; ++i) {
        if (!events_->OptionsAudioCD.SavedVerb(i)) continue;
        OleCheck(state_->put_Values(Variant(kSavedVerbs[i]), Variant(*events_->OptionsAudioCD.SavedVerb(i))));
        verbs = true;
      }
    }
    if (!autorun && !verbs) return;
    OleCheck(System()->SaveState(state_.get()));
    kept_ = true;
  }

  void Announce(const char* subject, char letter) { Send(subject, {{"drive", Variant(std::string(1, letter))}}); }

  void WaitForMount(const std::string& device, int32_t wait) {
    ComPtr<ISolvanItem> values;
    OleCheck(System()->NewItem(values.put()));
    OleCheck(values->put_Values(Variant("device"), Variant(device)));
    OleCheck(values->put_Values(Variant("wait"), Variant(wait)));
    int32_t timer = 0;
    OleCheck(System()->CreateRepeatingTimer("seconds", kMountWaitSeconds, 1, kMountWaitSubject, values.get(), &timer));
  }

  std::unique_ptr<TAudioCDEvents> events_;
  std::unique_ptr<DriveEventSource> source_;
  ComPtr<ISolvanItem> state_;
  bool kept_ = false;
};

}  // namespace

SOLVAN_COM_SERVER_EXPORTS()
SOLVAN_COM_CLASS(TDiskInsert, CLSID_DiskInsert, "DiskInsert", "")
