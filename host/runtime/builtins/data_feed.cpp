#include "host/runtime/builtins/data_feed.h"

#include "foundation/text_utils.h"
#include "host/runtime/builtins/builtin_support.h"
#include "host/runtime/bus/message.h"
#include "host/runtime/bus/message_items.h"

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
  return Safe([&] { *continue_delivery = ToVariantBool(!Process(message)); }, continue_delivery);
}

bool TDataFeedBuiltin::Process(ISolvanMessage* message) {
  const std::string subject = FoldCase(MessageSubject(message));
  if (subject == "plugin.loaded") {
    SubjectMasks().Add("datafeed.*");
    return false;
  }
  if (subject.rfind("datafeed.", 0) != 0) return false;
  if (subject == "datafeed.send-list") {
    ComPtr<ISolvanMessage> answer = NewRecordMessage(*this, "datafeed.list");
    ComPtr<ISolvanItemList> copy;
    OleCheck(store_->Clone(copy.put()));
    OleCheck(answer->put_Lists(copy.get()));
    OleCheck(answer->SendTo(SourceOf(message)));
    return true;
  }
  const std::string name = FoldCase(Trim(MessageText(message, kSubjectName)));
  if (name.empty()) return false;
  if (subject == "datafeed.publish") {
    ComPtr<ISolvanItem> item = Feed(name);
    if (!item) OleCheck(store_->AddNew(item.put()));
    int32_t count = 0;
    OleCheck(message->get_Count(&count));
    for (int32_t i = 0; i < count; ++i) {
      std::string value_name;
      OleCheck(message->get_Names(i, &value_name));
      Variant value;
      OleCheck(message->get_Values(Variant(i), &value));
      OleCheck(item->put_Values(Variant(value_name), value));
    }
    OleCheck(item->put_Values(Variant(kSubjectName), Variant(name)));
    ComPtr<ISolvanMessage> announce = NewRecordMessage(*this, "datafeed.data." + name);
    OleCheck(announce->CopyFrom(item.get()));
    OleCheck(announce->Send());
    return true;
  }
  if (subject == "datafeed.remove") {
    const int32_t index = IndexOf(name);
    if (index >= 0) {
      OleCheck(store_->Delete(index));
      BroadcastFrom(*this, "datafeed.data." + name, {{kSubjectName, Variant(name)}});
      BroadcastFrom(*this, "datafeed.data-removed." + name, {{kSubjectName, Variant(name)}});
    }
    return true;
  }
  if (subject == "datafeed.send-data") {
    if (ComPtr<ISolvanItem> item = Feed(name)) {
      ComPtr<ISolvanMessage> answer = NewRecordMessage(*this, "datafeed.data." + name);
      OleCheck(answer->CopyFrom(item.get()));
      OleCheck(answer->SendTo(SourceOf(message)));
    }
    return true;
  }
  return false;
}
