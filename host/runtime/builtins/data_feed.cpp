/*
 * Keeps one item per feed in a list and serves bus requests against it. Process folds the
 * subject's case and picks a handler from a static table, whose bool result says whether the
 * message is consumed. The handlers that name a feed trim and fold that name first, and publishing
 * stores it inside the item, which is how IndexOf finds the feed later. "plugin.loaded" has to
 * come before the requests, because it adds the mask for their subjects.
 */
#include "host/runtime/builtins/data_feed.h"

#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/bus/message_items.h"
#include "foundation/plugin_kit/subject_table.h"

using solvan::com::ComPtr;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::Trim;
using solvan::bus::MessageValueText;
using solvan::bus::NewBusItemList;
using solvan::builtins::BroadcastFrom;
using solvan::builtins::MessageSubject;
using solvan::builtins::MessageText;
using solvan::builtins::NewRecordMessage;

namespace {

constexpr const char* kSubjectName = "data-subject";

int32_t SourceOf(ISolvanMessage* message) {
  int32_t handle = 0;
  OleCheck(message->get_SourceHandle(&handle));
  return handle;
}

}  // namespace

TDataFeedBuiltin::TDataFeedBuiltin() : TPlugin("BuiltIns.DataFeed"), store_(NewBusItemList()) {}

TDataFeedBuiltin::~TDataFeedBuiltin() = default;

// Walks the list and compares exactly, so the name must already be trimmed and folded: "weather"
// finds the feed, "Weather" gives -1. The index holds only until the next deletion.
int32_t TDataFeedBuiltin::IndexOf(const std::string& name) const {
  int32_t count = 0;
  OleCheck(store_->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ISolvanItem> item;
    OleCheck(store_->get_Items(i, item.put()));
    Variant v;
    OleCheck(item->get_Values(Variant(kSubjectName), &v));
    if (MessageValueText(v) == name) return i;
  }
  return -1;
}

ComPtr<ISolvanItem> TDataFeedBuiltin::Feed(const std::string& name) const {
  const int32_t index = IndexOf(name);
  if (index < 0) return nullptr;
  ComPtr<ISolvanItem> item;
  OleCheck(store_->get_Items(index, item.put()));
  return item;
}

int TDataFeedBuiltin::FeedCount() const {
  int32_t count = 0;
  OleCheck(store_->get_Count(&count));
  return count;
}

HRESULT TDataFeedBuiltin::HandleMessage(ISolvanSystem*, ISolvanMessage* message, VARIANT_BOOL* continue_delivery) {
  // The two flags are opposites: a consumed message (true from Process) stops delivery, hence the
  // negation.
  return Safe([&] { *continue_delivery = ToVariantBool(!Process(message)); }, continue_delivery);
}

bool TDataFeedBuiltin::Process(ISolvanMessage* message) {
  using Self = TDataFeedBuiltin;
  // The feed a request names: trimmed, lower case; empty requests are not consumed.
  static constexpr auto kName = [](ISolvanMessage* m) { return FoldCase(Trim(MessageText(m, kSubjectName))); };
  // Built once and shared by all instances. The handlers capture nothing, which lets them convert
  // to plain function pointers, so the instance comes in as self.
  static const solvan::kit::SubjectTable<bool (*)(Self&, ISolvanMessage*)> kSubjects{
      {"plugin.loaded",
       [](Self& self, ISolvanMessage*) {
         self.SubjectMasks().Add("datafeed.*");
         return false;
       }},
      {"datafeed.send-list",
       [](Self& self, ISolvanMessage* m) {
         ComPtr<ISolvanMessage> answer = NewRecordMessage(self, "datafeed.list");
         ComPtr<ISolvanItemList> copy;
         // The answer gets a clone of the list, so later publishing or removal does not change
         // what the requester was sent.
         OleCheck(self.store_->Clone(copy.put()));
         OleCheck(answer->put_Lists(copy.get()));
         OleCheck(answer->SendTo(SourceOf(m)));
         return true;
       }},
      {"datafeed.publish",
       [](Self& self, ISolvanMessage* m) {
         const std::string name = kName(m);
         if (name.empty()) return false;
         ComPtr<ISolvanItem> item = self.Feed(name);
         // A known feed is updated in place, not replaced, so values the request leaves out
         // survive. After temp=20 and wind=3, a request with temp=21 alone leaves temp=21 and
         // wind=3.
         if (!item) OleCheck(self.store_->AddNew(item.put()));
         int32_t count = 0;
         OleCheck(m->get_Count(&count));
         for (int32_t i = 0; i < count; ++i) {
           std::string value_name;
           OleCheck(m->get_Names(i, &value_name));
           Variant value;
           OleCheck(m->get_Values(Variant(i), &value));
           OleCheck(item->put_Values(Variant(value_name), value));
         }
         // Must follow the loop, which has just copied the name as the requester wrote it. "
         // Weather " is put back to "weather" here; otherwise IndexOf would miss the feed and the
         // next request would add a second one.
         OleCheck(item->put_Values(Variant(kSubjectName), Variant(name)));
         ComPtr<ISolvanMessage> announce = NewRecordMessage(self, "datafeed.data." + name);
         // Announces the whole merged item, not just the values of this request.
         OleCheck(announce->CopyFrom(item.get()));
         OleCheck(announce->Send());
         return true;
       }},
      {"datafeed.remove",
       [](Self& self, ISolvanMessage* m) {
         const std::string name = kName(m);
         if (name.empty()) return false;
         const int32_t index = self.IndexOf(name);
         if (index >= 0) {
           // Deleted before the broadcasts, so whoever asks for the feed in response no longer
           // finds it. The first message has the usual data subject but carries only the name, the
           // second reports the removal. An unknown name is consumed without either.
           OleCheck(self.store_->Delete(index));
           BroadcastFrom(self, "datafeed.data." + name, {{kSubjectName, Variant(name)}});
           BroadcastFrom(self, "datafeed.data-removed." + name, {{kSubjectName, Variant(name)}});
         }
         return true;
       }},
      {"datafeed.send-data",
       [](Self& self, ISolvanMessage* m) {
         const std::string name = kName(m);
         if (name.empty()) return false;
         // An unknown feed is consumed without an answer, so the requester hears nothing back.
         if (ComPtr<ISolvanItem> item = self.Feed(name)) {
           ComPtr<ISolvanMessage> answer = NewRecordMessage(self, "datafeed.data." + name);
           OleCheck(answer->CopyFrom(item.get()));
           OleCheck(answer->SendTo(SourceOf(m)));
         }
         return true;
       }},
  };
  return kSubjects.Dispatch(FoldCase(MessageSubject(message)), *this, message);
}
