/*
 * Gives a bus record its system object and null services, and implements how messages are made,
 * tested and handed over. A message reaches a record in two steps: WantsMessage compares its
 * subject with the masks in the system object, then Deliver calls the virtual HandleMessage and
 * turns its answer into a bool. The handle is kept twice, in the record and in the system object,
 * and SetHandle writes both.
 */
#include "host/runtime/bus/plugin_record.h"

#include "foundation/objects/host_interfaces.h"
#include "foundation/loggers.h"
#include "foundation/ref_counted.h"
#include "foundation/text_utils.h"
#include "host/runtime/bus/message.h"

using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::com::TRefCounted;
using solvan::objects::CreateNullInternalSystem;
using solvan::objects::CreateNullMessageQueue;
using solvan::objects::CreateNullTranslator;
using solvan::objects::OleCheck;
using solvan::xml::GetDescriptionFolder;
using solvan::bus::SystemObjectFactory;

std::atomic<uint32_t> PluginRecordsCreated{0};
std::atomic<uint32_t> PluginRecordsDestroyed{0};
std::atomic<uint32_t> SystemObjectsCreated{0};
std::atomic<uint32_t> SystemObjectsDestroyed{0};

namespace {

// The system object of a record while no full one is installed: the masks
// and the handle.
class TRecordMasks final : public TRefCounted<IRecordSystem> {
 public:
  TRecordMasks() { ++SystemObjectsCreated; }
  ~TRecordMasks() override { ++SystemObjectsDestroyed; }
  ISolvanSystem* Interface() override { return nullptr; }
  TSubjectMaskList& SubjectMasks() override { return masks_; }
  void SetHandle(uint32_t handle) override { handle_ = handle; }
  uint32_t Handle() override { return handle_; }
  void DetachRecord() override {}

 private:
  TSubjectMaskList masks_;
  uint32_t handle_ = 0;
};

std::atomic<SystemObjectFactory> g_factory{nullptr};

}  // namespace

void solvan::bus::SetSystemObjectFactory(SystemObjectFactory factory) { g_factory = factory; }

TPlugin::TPlugin(const std::string& name, bool ref_counted, const IID& iid)
    : TSolvanIntfObject(iid, ref_counted), name_(name) {
  // Loaded once, so the null test and the call use the same factory even if it is changed in
  // between.
  SystemObjectFactory factory = g_factory.load();
  // The factory runs inside the constructor: Queue, InternalSystem, Translator and system_ are
  // still empty, and virtual calls reach TPlugin's versions. It must not return null, since the
  // result is used at once.
  system_ = factory ? factory(*this) : MakeCom<TRecordMasks>();
  system_->SetHandle(0);
  Queue = CreateNullMessageQueue();
  InternalSystem = CreateNullInternalSystem();
  Translator = CreateNullTranslator();
  ++PluginRecordsCreated;
}

TPlugin::~TPlugin() {
  // The system object is reference counted and can outlive the record, so it is told before the
  // record goes.
  system_->DetachRecord();
  ++PluginRecordsDestroyed;
}

void TPlugin::SetHandle(uint32_t handle) {
  handle_ = handle;
  system_->SetHandle(handle);
}

HRESULT TPlugin::HandleMessage(ISolvanSystem*, ISolvanMessage*, VARIANT_BOOL* continue_delivery) {
  return Safe([&] { *continue_delivery = VARIANT_TRUE; }, continue_delivery);
}

HRESULT TPlugin::CreateMessage(const std::string& subject, const std::string& source_name, ISolvanMessage** message) {
  return Safe(
      [&] {
        CopyToOut(TSolvanMessage::New(Queue.get(), false, subject, source_name.empty() ? name_ : source_name, handle_),
                  message);
      },
      message);
}

// Any nonzero is_system counts as true; VARIANT_TRUE itself is -1.
HRESULT TPlugin::CreateSystemMessage(const std::string& subject, VARIANT_BOOL is_system, ISolvanMessage** message) {
  return Safe([&] { CopyToOut(TSolvanMessage::New(Queue.get(), is_system != 0, subject, name_, handle_), message); },
              message);
}

// The queue sorts by kind and delivers from the end, so a module (25) comes before a plain record
// (1). Description must be set before InsertByKind, or a module is placed as kind 1.
int32_t TPlugin::GetKind() { return IsModule() ? 25 : 1; }

void TPlugin::Log(const std::string& text) {
  // The handle is logged as a signed number: 4294967294 becomes -2.
  MainLogger->LogFmt("FROM %s (%d) : %s", {name_, static_cast<int32_t>(handle_), text});
}

void TPlugin::LogDebug(const std::string& text) {
  DebugLogger->LogFmt("DEBUG : FROM %s (%d) : %s", {name_, static_cast<int32_t>(handle_), text});
}

bool TPlugin::WantsMessage(ISolvanMessage* message) {
  std::string subject;
  OleCheck(message->get_Subject(&subject));
  return system_->SubjectMasks().Matches(subject);
}

bool TPlugin::Deliver(ISolvanMessage* message) {
  // Starts as true, so a handler that succeeds without writing an answer lets the message go on.
  VARIANT_BOOL go_on = VARIANT_TRUE;
  OleCheck(HandleMessage(system_->Interface(), message, &go_on));
  return go_on != 0;
}

std::string TPlugin::GetFolder() const { return Description ? GetDescriptionFolder(Description.get()) : std::string(); }

std::string TPlugin::GetPluginId() const { return Description ? Description->Get_Pluginid() : std::string(); }

bool TPlugin::IsModule() const { return Description && Description->Get_Plugintype() == "module"; }
