// The recording item: the named values that describe one recording, sent
// with the start request under the prefix "tag:" (the tuner service stores
// them with the file) and filed as the recording's tags in the media
// library; and the date-time text of recording file names.
#pragma once

#include <string>

#include "interfaces/tv.h"

// A new item of the recording's values, every key written as prefix + key.
// The title, start and end are the programme's when the schedule has one,
// else the schedule's own; they are also handed back when asked for.
// "duration" and "duration-text" are copied from the source item. Errors
// of the TV objects pass to the caller.
solvan::com::ComPtr<ISolvanItem> BuildRecordingItem(ITVSchedule* schedule, ISolvanItem* source, const std::string& prefix,
                                       std::string* title = nullptr, DATE* start = nullptr, DATE* end = nullptr);

// The date and time in the process locale's short date and long time
// without seconds, blanks and the characters file names may not hold turned
// into "_" and dots removed ("12_14_2026_3_15_PM" in the United States,
// "14122026_15_15" in Germany); without the time at midnight.
std::string DateTimeToFileText(DATE value);
