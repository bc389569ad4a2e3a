/*
 * Searches a channel list from the front for the first channel that passes a test. The three
 * finders and the index lookup differ only in the test they hand to one shared loop, which reads
 * the list afresh on each call and keeps nothing between calls. Engine calls are checked, so a
 * failure raises instead of looking like a channel that was not found.
 */
#include "tv/player/miniguide/channel_finder.h"

#include <functional>

#include "foundation/objects/intf_object.h"
#include "tv/tuner/library/channels/stv_channel.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

namespace {

// The first channel of the list the test accepts, and its index.
ComPtr<ITVChannel> FirstChannel(ITVChannelList* channels, const std::function<bool(ITVChannel*)>& test,
                                int32_t* index = nullptr) {
  // Set before the null check, so the caller reads -1 for a null list as well as for no match.
  if (index) *index = -1;
  if (channels == nullptr) return nullptr;
  int32_t count = 0;
  OleCheck(channels->get_Count(&count));
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<ITVChannel> channel;
    OleCheck(channels->get_Items(i, channel.put()));
    // Empty entries are skipped here, so the tests can use the channel without checking it.
    if (!channel || !test(channel.get())) continue;
    if (index) *index = i;
    return channel;
  }
  return nullptr;
}

int32_t IDOf(ITVChannel* channel) {
  int32_t id = 0;
  OleCheck(channel->get_ID(&id));
  return id;
}

}  // namespace

ComPtr<ITVChannel> FindChannelByID(ITVChannelList* channels, int32_t id) {
  return FirstChannel(channels, [&](ITVChannel* channel) { return IDOf(channel) == id; });
}

ComPtr<ITVChannel> FindChannelByNumber(ITVChannelList* channels, int32_t number) {
  return FirstChannel(channels, [&](ITVChannel* channel) {
    int32_t value = 0;
    OleCheck(channel->get_Number(&value));
    return value == number;
  });
}

ComPtr<ITVChannel> FindChannelByTuning(ITVChannelList* channels, const std::string& tuning) {
  // Parsed once, ahead of the loop; only the channels' own texts are parsed per entry.
  const ComPtr<ISTVChannel> wanted = ParseChannel(tuning);
  return FirstChannel(channels, [&](ITVChannel* channel) {
    std::string frequency;
    OleCheck(channel->get_Frequency(&frequency));
    return ParseChannel(frequency)->IsSameChannel(wanted.get());
  });
}

int32_t IndexOfChannel(ITVChannelList* channels, ITVChannel* channel) {
  if (channel == nullptr) return -1;
  const int32_t id = IDOf(channel);
  int32_t index = -1;
  FirstChannel(channels, [&](ITVChannel* other) { return IDOf(other) == id; }, &index);
  return index;
}
