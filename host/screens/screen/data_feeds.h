// Screen data feeds: a screen file declares which published data it wants
// (by subject) and which of its values go where, in the screen's data item or
// in one control's private data item. Also the keyed lists of message items
// that hold a screen's events.
//
// Threading: user-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/objects/list_of_lists.h"
#include "interfaces/host.h"

typedef struct _xmlNode xmlNode;
class TResourceStack;

class TScreenDataFeeds {
 public:
  struct TFeed {
    std::string Subject;  // trimmed, lower case
    std::string Control;  // trimmed; empty: the screen's data
    // source -> destination; a later rule of the same source replaces the earlier
    std::vector<std::pair<std::string, std::string>> Rules;
  };

  // Appends the datafeed children of a datafeeds element in document order;
  // a feed without subject or without a rule of two sides is dropped.
  void Load(xmlNode* datafeeds);
  int32_t Count() const { return static_cast<int32_t>(feeds_.size()); }
  const std::string& Subject(int32_t index) const { return feeds_.at(index).Subject; }
  const TFeed& Feed(int32_t index) const { return feeds_.at(index); }
  // The feed's subject equals the message's "data-subject" (letter case aside).
  bool Matches(int32_t index, ISolvanMessage* message, std::string& control_name) const;
  // Every rule of the feed, in order: target[dest] := message[source] (Empty
  // when the message has no such value).
  void Apply(int32_t index, ISolvanMessage* message, ISolvanItem* target) const;

 private:
  std::vector<TFeed> feeds_;
};

namespace solvan::screens {

// The event children of an events element into lists: event "name" (trimmed,
// lower case) -> one item per message child, its attributes as values.
void LoadEvents(TResourceStack* stack, xmlNode* events, TListOfLists& lists);

}  // namespace solvan::screens
