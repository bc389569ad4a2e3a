// Finding a channel of a channel list by identifier, number or tuning text:
// every part of the TV player matches channels through these, so a channel
// is always tuned by what its tuning text means, never by how it is written.
//
// Threading: the caller's; the lists are engine objects of its apartment.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/tv.h"
#include "platform/com/com_base.h"

// The first channel of the list with that ID, that Number, or a Frequency
// text that describes the same tuning as the given one (both read as tuning
// strings and compared as tunings). None when no channel matches or the
// list is null. A failing call on the list or a channel raises.
solvan::com::ComPtr<ITVChannel> FindChannelByID(ITVChannelList* channels, int32_t id);
solvan::com::ComPtr<ITVChannel> FindChannelByNumber(ITVChannelList* channels, int32_t number);
solvan::com::ComPtr<ITVChannel> FindChannelByTuning(ITVChannelList* channels, const std::string& tuning);

// The index of the first channel of the list with the ID of the given one
// (which may come from another list); -1 when none, or when either is null.
int32_t IndexOfChannel(ITVChannelList* channels, ITVChannel* channel);
