// The host's record of every participant of the message bus: the main
// object, built-ins, launched plug-ins, screens and network clients.
//
// A record owns its system object, knows its handle on the bus, and offers
// the queue its kind (which orders delivery), a subscription test and a
// delivery operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/xml/configuration.h"
#include "foundation/objects/intf_object.h"
#include "foundation/xml/plugin_description.h"
#include "foundation/plugin_kit/subject_masks.h"
#include "interfaces/host.h"

// The kind of the records of programs connected over the network.
inline constexpr int32_t kNetworkPluginKind = 5;

class TPlugin;

// What a record needs of its system object. The full system object
// implements it beside ISolvanSystem; until one is installed with
// SetSystemObjectFactory, records get a small object that keeps the masks
// and the handle only.
struct IRecordSystem : IUnknown {
  static constexpr GUID kIID = GUID_NULL;
  // The system object as plug-ins see it (no new reference); null for the
  // small object.
  virtual ISolvanSystem* Interface() = 0;
  virtual TSubjectMaskList& SubjectMasks() = 0;
  virtual void SetHandle(uint32_t handle) = 0;
  virtual uint32_t Handle() = 0;
  // The record is going: from now on the object answers as one without a record.
  virtual void DetachRecord() = 0;

 protected:
  ~IRecordSystem() = default;
};

namespace solvan::bus {

// Makes the system object of a new record (called from the record's constructor).
using SystemObjectFactory = solvan::com::ComPtr<IRecordSystem> (*)(TPlugin& record);
void SetSystemObjectFactory(SystemObjectFactory factory);

}  // namespace solvan::bus

// Process-wide counters, written to the main log at the end of the program.
extern std::atomic<uint32_t> PluginRecordsCreated;
extern std::atomic<uint32_t> PluginRecordsDestroyed;
extern std::atomic<uint32_t> SystemObjectsCreated;
extern std::atomic<uint32_t> SystemObjectsDestroyed;

class TPlugin : public TSolvanIntfObject {
 public:
  // Uncounted records (the default) are freed by their owner.
  explicit TPlugin(const std::string& name, bool ref_counted = false, const IID& iid = ISolvanPlugin::kIID);
  ~TPlugin() override;

  // Stores the handle here and in the system object.
  virtual void SetHandle(uint32_t handle);
  // The plug-in's answer to a message: *continue_delivery false means consumed.
  virtual HRESULT HandleMessage(ISolvanSystem* system, ISolvanMessage* message, VARIANT_BOOL* continue_delivery);
  // The closing hook the queue calls when it takes the record out of service.
  virtual void Unbind() {}
  // A new message from this record: not a system message; an empty source
  // name gives the record's name.
  virtual HRESULT CreateMessage(const std::string& subject, const std::string& source_name, ISolvanMessage** message);
  virtual HRESULT CreateSystemMessage(const std::string& subject, VARIANT_BOOL is_system, ISolvanMessage** message);
  // 25 for a description whose "plugin-type" is exactly "module", else 1
  // (kNetworkPluginKind for the records of network clients).
  virtual int32_t GetKind();

  solvan::com::ComPtr<ISolvanSystem> GetSystem() const { return solvan::com::ComPtr<ISolvanSystem>(system_->Interface()); }
  IRecordSystem* SystemObject() const { return system_.get(); }
  TSubjectMaskList& SubjectMasks() const { return system_->SubjectMasks(); }

  // "FROM %s (%d) : %s" to the main log; "DEBUG : FROM %s (%d) : %s" to the debug log.
  void Log(const std::string& text);
  void LogDebug(const std::string& text);

  bool WantsMessage(ISolvanMessage* message);
  // The same test for a subject already folded to lower case.
  bool WantsFoldedSubject(std::string_view folded_subject) const {
    return system_->SubjectMasks().MatchesFolded(folded_subject);
  }
  // Hands the message to HandleMessage with the record's system object and
  // answers "continue"; a failed result becomes an exception.
  bool Deliver(ISolvanMessage* message);

  std::string GetFolder() const;
  std::string GetPluginId() const;
  bool IsModule() const;

  uint32_t Handle() const { return handle_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }

  solvan::com::ComPtr<IPlugindescription> Description;
  solvan::com::ComPtr<IMenuitem> MenuItem;
  solvan::com::ComPtr<IMessageQueue> Queue;
  solvan::com::ComPtr<IInternalSystem> InternalSystem;
  bool IsHomeModule = false;
  solvan::com::ComPtr<ITranslator> Translator;
  bool ReceiveTargeted = false;

 private:
  uint32_t handle_ = 0;
  solvan::com::ComPtr<IRecordSystem> system_;
  std::string name_;
};
