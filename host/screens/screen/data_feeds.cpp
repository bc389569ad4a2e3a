/*
 * Reads a screen's data feeds and events from XML and copies values from messages to items. Load
 * keeps a list of feeds, each with a subject, a control name and source-to-destination rules.
 * Matches and Apply take an index into that list, so a matching feed is applied by passing the
 * same index on. LoadEvents is separate from the feeds and fills lists of message items by event
 * name.
 */
#include "host/screens/screen/data_feeds.h"

#include <libxml/tree.h>

#include "foundation/objects/item.h"
#include "foundation/objects/item_list.h"
#include "foundation/text_utils.h"
#include "host/screens/controls/item_values.h"
#include "host/screens/controls/theme_access.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::text::FoldCase;
using solvan::text::SameText;
using solvan::text::Trim;

namespace {

bool IsFeedElement(xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

std::string FeedAttribute(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, BAD_CAST name);
  std::string text = v != nullptr ? reinterpret_cast<const char*>(v) : "";
  // libxml2 hands out a copy that has to be freed once the text is taken; a missing attribute
  // reads as empty.
  xmlFree(v);
  return text;
}

}  // namespace

void TScreenDataFeeds::Load(xmlNode* datafeeds) {
  if (datafeeds == nullptr) return;
  for (xmlNode* f = datafeeds->children; f != nullptr; f = f->next) {
    if (!IsFeedElement(f, "datafeed")) continue;
    TFeed feed;
    feed.Subject = FoldCase(Trim(FeedAttribute(f, "subject")));
    feed.Control = Trim(FeedAttribute(f, "control"));
    for (xmlNode* d = f->children; d != nullptr; d = d->next) {
      if (!IsFeedElement(d, "data")) continue;
      std::string source = Trim(FeedAttribute(d, "source"));
      std::string dest = Trim(FeedAttribute(d, "dest"));
      if (source.empty() || dest.empty()) continue;
      bool replaced = false;
      for (auto& rule : feed.Rules)
        if (SameText(rule.first, source)) {
          // A repeated source keeps its place and takes the later destination: a to x, then A to
          // y, leaves the single rule a to y.
          rule.second = dest;
          replaced = true;
          break;
        }
      if (!replaced) feed.Rules.emplace_back(std::move(source), std::move(dest));
    }
    // A feed with no subject or no complete rule is dropped, so indexes count the kept feeds, not
    // the elements.
    if (!feed.Subject.empty() && !feed.Rules.empty()) feeds_.push_back(std::move(feed));
  }
}

bool TScreenDataFeeds::Matches(int32_t index, ISolvanMessage* message, std::string& control_name) const {
  const TFeed& feed = feeds_.at(index);
  // Set even when the subject does not match, so only the return value tells whether the feed
  // applies.
  control_name = feed.Control;
  return SameText(feed.Subject, solvan::controls::ItemText(message, "data-subject"));
}

void TScreenDataFeeds::Apply(int32_t index, ISolvanMessage* message, ISolvanItem* target) const {
  if (target == nullptr) return;
  for (const auto& [source, dest] : feeds_.at(index).Rules) {
    Variant value;
    VARIANT_BOOL exists = VARIANT_FALSE;
    OleCheck(message->Exists(source, &exists));
    if (exists) OleCheck(message->get_Values(Variant(source), &value));
    // Written even when the message lacks the source, so an empty value then goes to the target.
    OleCheck(target->put_Values(Variant(dest), value));
  }
}

void solvan::screens::LoadEvents(TResourceStack* stack, xmlNode* events, TListOfLists& lists) {
  if (events == nullptr) return;
  for (xmlNode* e = events->children; e != nullptr; e = e->next) {
    if (!IsFeedElement(e, "event")) continue;
    const std::string name = FoldCase(Trim(FeedAttribute(e, "name")));
    ComPtr<ISolvanItemList> list = lists.GetList(name);
    for (xmlNode* m = e->children; m != nullptr; m = m->next) {
      if (!IsFeedElement(m, "message")) continue;
      ComPtr<TDictionary> item = TDictionary::CreateCounted();
      solvan::controls::ReadAttributeItem(stack, m, *item);
      OleCheck(list->Add(item.get()));
    }
  }
}
