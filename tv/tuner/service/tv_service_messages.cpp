// The tuner service's requests: tuners and channels for the TV player,
// recordings for the TV engine. Replies go to the request's sender alone,
// events to everyone. Tuner ids are 0-based in "tv-service.*" messages and
// 1-based in "tv-tuner.*" ones.
#include <stdexcept>

#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "foundation/variant_utils.h"
#include "tv/tuner/service/tv_service.h"

using solvan::com::ComPtr;
using solvan::kit::IntValue;
using solvan::kit::TextValue;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace solvan::tv::service {

namespace {

// Gives the item interface of the message itself, so values written through it land in the
// message. FillStatus relies on this to fill a reply directly.
ComPtr<ISolvanItem> ItemOf(ISolvanMessage* message) {
  ComPtr<ISolvanItem> item;
  OleCheck(message->QueryInterface(ISolvanItem::kIID, item.put_void()));
  return item;
}

// Tells a value that is absent from one that is present but unusable, which reading with a default
// cannot do.
bool Has(ISolvanMessage* message, const std::string& name) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  OleCheck(message->Exists(name, &exists));
  return exists != VARIANT_FALSE;
}

int32_t SourceOf(ISolvanMessage* message) {
  int32_t source = 0;
  OleCheck(message->get_SourceHandle(&source));
  return source;
}

}  // namespace

// The reference belongs to the tuner manager and is valid only as long as the manager lives.
// Handlers pass -1 for a missing id, or -2 after the step from 1-based ids, and both are rejected
// here.
TSTVTuner& TTVService::TunerById(int32_t id) {
  if (!tuner_manager_) throw std::runtime_error("There are no tuners available");
  if (id < 0 || id >= tuner_manager_->TunerCount()) throw std::runtime_error(Format("Invalid tuner id %d", {id}));
  return tuner_manager_->Tuner(id);
}

// Only the Idle state counts, so a stopped tuner is passed over; Connect wakes the manager before
// asking. Without a manager the loop does not run and the result is null.
TSTVTuner* TTVService::FirstIdleTuner() {
  for (int32_t i = 0; tuner_manager_ && i < tuner_manager_->TunerCount(); ++i)
    if (tuner_manager_->Tuner(i).State() == TSTVTunerState::Idle) return &tuner_manager_->Tuner(i);
  return nullptr;
}

// Starts the graph before reading, since a tuner whose graph is not running may have no channel.
// The result is not null, so SetChannel can use it unchecked; a failure is logged and passed on to
// become the failure reply.
ComPtr<ISTVChannel> TTVService::ReadChannel(TSTVTuner& tuner) {
  try {
    tuner.StartGraph(true);
  } catch (const std::exception& e) {
    logger_->LogFmt("BAD : FAILED TO GET CHANNEL : %s", {std::string(e.what())});
    throw;
  }
  ComPtr<ISTVChannel> channel = tuner.GetChannel();
  if (!channel) throw std::runtime_error("The tuner has no channel");
  return channel;
}

// The request's values travel back with the reply. Callers add their own values after the copy, so
// a value of the same name replaces the request's.
ComPtr<ISolvanMessage> TTVService::CopyOf(ISolvanMessage* request, const std::string& subject) {
  ComPtr<ISolvanMessage> copy = NewMessage(subject);
  OleCheck(copy->CopyFrom(ItemOf(request).get()));
  return copy;
}

void TTVService::Answer(ISolvanMessage* request, ISolvanMessage* reply) { OleCheck(reply->SendTo(SourceOf(request))); }

void TTVService::AnswerFailure(ISolvanMessage* request, const std::string& subject, const std::exception& failure) {
  ComPtr<ISolvanMessage> reply = CopyOf(request, subject);
  OleCheck(reply->put_Values(Variant("reason"), Variant(std::string(failure.what()))));
  Answer(request, reply.get());
}

void TTVService::WakeUp(ISolvanMessage*) {
  Touch();
  if (tuner_manager_) tuner_manager_->WakeUp();
}

// Also answers without tuners, with a count of 0 and an empty list, so it needs no failure reply.
void TTVService::GetStatus(ISolvanMessage* request) {
  Touch();
  ComPtr<ISolvanMessage> reply = NewMessage("tv-service.status");
  const int32_t count = tuner_manager_ ? tuner_manager_->TunerCount() : 0;
  OleCheck(reply->put_Values(Variant("tuner-count"), Variant(count)));
  ComPtr<ISolvanItemList> list;
  OleCheck(reply->get_Lists(list.put()));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(list->AddNew(item.put()));
    FillStatus(item.get(), i);
  }
  const Variant& buffer = Settings().Value("ts-buffer");
  // A setting never stored is reported as 30, the default given in the property table.
  OleCheck(reply->put_Values(Variant("timeshift-buffer"), buffer.IsNull() || buffer.IsEmpty() ? Variant(30) : buffer));
  Answer(request, reply.get());
}

// Picks a tuner by id if one is given, else by channel, else any. With tuner 0 recording channel A
// and tuner 1 idle, a request for A gets tuner 0, a request for B retunes tuner 1, and one without
// values gets tuner 1 as it is.
void TTVService::Connect(ISolvanMessage* request) {
  Touch();
  try {
    if (!tuner_manager_) throw std::runtime_error("There are no tuners available");
    tuner_manager_->WakeUp();
    const bool by_id = Has(request, "tuner-id"), by_channel = Has(request, "tuner-channel");
    const int32_t id = IntValue(request, "tuner-id", -1);
    ComPtr<ISTVChannel> channel = ParseChannel(TextValue(request, "tuner-channel"));
    TSTVTuner* chosen = nullptr;
    if (by_id) {
      // An id that is out of range fails the request; it does not fall back to another tuner.
      chosen = &TunerById(id);
      if (by_channel) chosen->SetChannel(channel.get());
    } else if (by_channel) {
      // A tuner already on the channel is preferred in whatever state it is, even recording,
      // because sharing it needs no retuning.
      for (int32_t i = 0; i < tuner_manager_->TunerCount() && !chosen; ++i) {
        ComPtr<ISTVChannel> shown = tuner_manager_->Tuner(i).GetChannel();
        if (shown && shown->IsSameChannel(channel.get())) chosen = &tuner_manager_->Tuner(i);
      }
      if (!chosen) {
        chosen = FirstIdleTuner();
        if (!chosen)
          throw std::runtime_error(
              Format("There are no idle tuners that can be set to channel %s", {channel->GetText()}));
        chosen->SetChannel(channel.get());
      }
    } else {
      chosen = FirstIdleTuner();
      // With no idle tuner the client joins tuner 0 on its present channel, which disturbs nobody
      // since nothing is retuned.
      if (!chosen && tuner_manager_->TunerCount() > 0) chosen = &tuner_manager_->Tuner(0);
    }
    // Reached with null only when the manager's list is empty; the other branches either choose a
    // tuner or throw.
    if (!chosen) throw std::runtime_error("Unable to find suitable tuner");
    ComPtr<ISolvanMessage> reply = NewMessage("tv-service.connected");
    FillStatus(ItemOf(reply.get()).get(), chosen->Number());
    Answer(request, reply.get());
  } catch (const std::exception& e) {
    AnswerFailure(request, "tv-service.connect-failed", e);
  }
}

// Reads the channel before and after tuning and reports only a real change. The report takes a
// detour through a message to the service itself, which ChannelChanged turns into the reply and
// the event.
void TTVService::SetChannel(ISolvanMessage* request) {
  Touch();
  try {
    if (tuner_manager_) tuner_manager_->WakeUp();
    TSTVTuner& tuner = TunerById(IntValue(request, "tuner-id", -1));
    ComPtr<ISTVChannel> before = ReadChannel(tuner);
    tuner.SetChannel(ParseChannel(TextValue(request, "tuner-channel")).get());
    if (ReadChannel(tuner)->IsSameChannel(before.get())) return;  // nothing changed: nothing to say
    // The answer and the event follow once this request is done.
    ComPtr<ISolvanMessage> own = CopyOf(request, "self.channel-changed");
    // The service becomes the sender of its own message, so the requester's handle must travel as
    // a value for ChannelChanged to reply to.
    OleCheck(own->put_Values(Variant("source-handle"), Variant(SourceOf(request))));
    int32_t handle = 0;
    OleCheck(System()->get_Handle(&handle));
    OleCheck(own->SendTo(handle));
  } catch (const std::exception& e) {
    AnswerFailure(request, "tv-service.set-channel-failed", e);
  }
}

void TTVService::ChannelChanged(ISolvanMessage* own) {
  // Only the service's own message: any other sender could announce a
  // channel change in the service's name.
  int32_t handle = 0;
  OleCheck(System()->get_Handle(&handle));
  if (SourceOf(own) != handle) return;
  // The reply goes to the handle SetChannel stored, not to the sender of this message, which is
  // the service.
  OleCheck(CopyOf(own, "tv-service.channel-set")->SendTo(IntValue(own, "source-handle", 0)));
  Send("tv-service.event.channel-changed", {{"tuner-id", solvan::kit::Value(own, "tuner-id")},
                                            {"tuner-channel", solvan::kit::Value(own, "tuner-channel")}});
}

void TTVService::StartRecording(ISolvanMessage* request) {
  Touch();
  try {
    if (tuner_manager_) tuner_manager_->WakeUp();
    // Ids count from 1 here, so tuner-id 1 is list position 0.
    TSTVTuner& tuner = TunerById(IntValue(request, "tuner-id", -1) - 1);
    // Read without starting the graph, so it may be null; the comparison further down allows for
    // that.
    ComPtr<ISTVChannel> before = tuner.GetChannel();
    const std::string frequency = TextValue(request, "channel-frequency");
    tuner.SetChannel(ParseChannel(frequency).get());

    // A quality that names no profile records at 5000 Kbps, whatever the default profile says.
    int32_t bitrate = 5000;
    const std::string quality = TextValue(request, "quality");
    for (const TQualityProfile& p : kQualityProfiles)
      if (solvan::text::SameText(quality, p.name)) {
        Variant value;
        OleCheck(quality_profiles_->GetValueDef(p.name, Variant::Null(), &value));
        bitrate = VarToIntDef(value, 5000);
      }
    // Profiles hold raw settings, so the range is enforced here: a "best" setting of 20000 records
    // at 16000 Kbps.
    bitrate = ClampBitrate(bitrate);

    std::string file;
    tuner.StartRecording(TextValue(request, "program-filename"), ItemOf(request).get(), file, bitrate);
    ComPtr<ISolvanMessage> reply = CopyOf(request, "tv-scheduler.notify.recording-started");
    // Replaces the requested name copied from the request with the one the tuner handed back in
    // file.
    OleCheck(reply->put_Values(Variant("program-filename"), Variant(file)));
    OleCheck(reply->put_Values(Variant("bitrate"), Variant(bitrate)));
    Answer(request, reply.get());

    // Every read gives a new channel object: the channels are compared, not the objects.
    ComPtr<ISTVChannel> after = tuner.GetChannel();
    // When either channel is null, they count as the same only if both are. A tuner that had no
    // channel before and has one now is thus announced as changed.
    const bool same = before && after ? after->IsSameChannel(before.get()) : before == after;
    if (!same)
      Send("tv-service.event.channel-changed",
           {{"tuner-id", Variant(tuner.Number())}, {"tuner-channel", Variant(frequency)}});
    logger_->LogFmt("Started recording on tuner %d to \"%s\" at %d Kbps", {tuner.Number(), file, bitrate});
  } catch (const std::exception& e) {
    AnswerFailure(request, "tv-scheduler.notify.recording-start-failed", e);
  }
}

// Mirrors StartRecording: a 1-based id, the file name handed back by the tuner, and any failure
// answered with its reason.
void TTVService::StopRecording(ISolvanMessage* request) {
  Touch();
  try {
    if (tuner_manager_) tuner_manager_->WakeUp();
    TSTVTuner& tuner = TunerById(IntValue(request, "tuner-id", -1) - 1);
    std::string file;
    tuner.StopRecording(file);
    ComPtr<ISolvanMessage> reply = CopyOf(request, "tv-scheduler.notify.recording-finished");
    OleCheck(reply->put_Values(Variant("program-filename"), Variant(file)));
    Answer(request, reply.get());
    logger_->LogFmt("Finished recording on tuner %d to \"%s\"", {tuner.Number(), file});
  } catch (const std::exception& e) {
    AnswerFailure(request, "tv-scheduler.notify.recording-stop-failed", e);
  }
}

// Moves only the pong. The next Ping then finds it no older than the last ping and sends a new one
// instead of counting towards sleep.
void TTVService::Pong(ISolvanMessage*) { last_pong_ = Moment(); }

}  // namespace solvan::tv::service
