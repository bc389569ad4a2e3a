// The base of a plug-in: it answers ISolvanPlugin's four methods, keeps the
// plug-in's system object from the first message on, reads its settings
// through its property table, and hands each message to HandleMessage.
//
//   class TMyPlugin final : public solvan::kit::PluginBase<> {
//    public:
//     TMyPlugin() : PluginBase(ISolvanPlugin::kIID, true) {}
//    protected:
//     const solvan::kit::PropertyTable& Properties() const override { return kProperties; }
//     bool HandleMessage(ISolvanMessage* message) override {
//       using Self = TMyPlugin;
//       static const solvan::kit::SubjectTable<void (*)(Self&, ISolvanMessage*)> kSubjects{
//           {"my.ping", [](Self& self, ISolvanMessage* m) { self.Reply(m, "my.pong"); }},
//       };
//       kSubjects.Dispatch(solvan::kit::FoldedSubject(message), *this, message);
//       return false;  // not consumed: delivery goes on
//     }
//   };
//
// Base is TSolvanIntfObject or a class derived from it (a library of its
// own: TSolvanTVObject); Plugin is ISolvanPlugin or an interface derived
// from it. Threading: the host calls a plug-in on its message thread only.
#pragma once

#include <string>

#include "foundation/objects/intf_object.h"
#include "foundation/plugin_kit/message_helpers.h"
#include "foundation/plugin_kit/property_table.h"
#include "interfaces/host.h"

namespace solvan::kit {

template <class Plugin = ISolvanPlugin, class Base = TSolvanIntfObject>
class PluginBase : public solvan::objects::TSolvanIntfImpl<Base, Plugin> {
  using Impl = solvan::objects::TSolvanIntfImpl<Base, Plugin>;

 public:
  using Impl::Impl;

  HRESULT OnMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) override {
    return this->Safe(
        [&] {
          *continue_delivery = VARIANT_TRUE;
          if (system && !system_ && !released_) system_ = solvan::com::ComPtr<ISolvanSystem>(system);
          if (HandleMessage(message)) *continue_delivery = VARIANT_FALSE;
        },
        continue_delivery);
  }
  HRESULT GetProperty(int32_t index, ISolvanPluginProperty* property, VARIANT_BOOL* more) override {
    return this->Safe([&] { *more = solvan::oleauto::ToVariantBool(Properties().Describe(index, property)); },
                      more);
  }
  HRESULT SetProperties(ISolvanItem* values, std::string* error_text, VARIANT_BOOL* ok) override {
    return this->Safe(
        [&] {
          settings_ = Properties().Read(values);
          *error_text = SettingsChanged();
          *ok = solvan::oleauto::ToVariantBool(error_text->empty());
        },
        error_text, ok);
  }
  // No custom editor: the value stays as it is.
  HRESULT EditCustomProperty(int32_t, const std::string&, std::string*, VARIANT_BOOL* done) override {
    return this->Safe([&] { *done = VARIANT_TRUE; });
  }

 protected:
  // True: the message is consumed.
  virtual bool HandleMessage(ISolvanMessage* message) = 0;
  virtual const PropertyTable& Properties() const {
    static const PropertyTable kNone{};
    return kNone;
  }
  // After new settings; a text refuses them with that reason.
  virtual std::string SettingsChanged() { return {}; }

  // Null before the first message and after ReleaseSystem.
  ISolvanSystem* System() const { return system_.get(); }
  // Lets the system object go for good, as the host shuts down: later
  // messages do not take it up again.
  void ReleaseSystem() {
    system_ = nullptr;
    released_ = true;
  }
  const PluginSettings& Settings() const { return settings_; }

  solvan::com::ComPtr<ISolvanMessage> NewMessage(const std::string& subject, MessageValues values = {}) const {
    return solvan::kit::NewMessage(system_.get(), subject, values);
  }
  void Send(const std::string& subject, MessageValues values = {}) const {
    solvan::objects::OleCheck(NewMessage(subject, values)->Send());
  }
  void Reply(ISolvanMessage* request, const std::string& subject, MessageValues values = {}) const {
    solvan::kit::Reply(system_.get(), request, subject, values);
  }
  void Log(const std::string& text) const {
    if (system_) solvan::objects::OleCheck(system_->Log(text));
  }
  void LogDebug(const std::string& text) const {
    if (system_) solvan::objects::OleCheck(system_->LogDebug(text));
  }

 private:
  solvan::com::ComPtr<ISolvanSystem> system_;
  bool released_ = false;
  PluginSettings settings_;
};

}  // namespace solvan::kit
