// The equality key of a new programme and what its save does to the
// programmes already listed on its channel at its time: which stay, which
// listed row is updated in place, which are deleted, and what becomes of
// their recordings.
//
// A listed programme whose schedule is recording is never touched: deleting
// or moving its schedule would stop the recording. The new programme goes in
// beside it and a later update resolves the overlap.
//
// Threading: runs inside a save, on the update's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "interfaces/tv.h"
#include "tv/engine/update/update_session.h"

namespace solvan::tv {

// 40 lower-case hex digits: the SHA-1 of the title, subtitle, ratings, long
// description and each genre followed by CR LF, with every byte 0 to 32
// removed and A to Z lower-cased.
std::string ProgramEqualityKey(std::string_view title, std::string_view subtitle, std::string_view tv_rating,
                               std::string_view movie_rating, std::string_view long_description,
                               const std::vector<std::string>& genres);

// What the resolution compares of the new programme (type, sort title and
// key as the save normalised them). The texts are the save's own, which
// outlive the resolution; the log text is made only for a log line.
struct TNewProgramView {
  int32_t channel_id = 0;
  DATE start = 0, end = 0;
  std::string_view key, title, subtitle, tv_rating, movie_rating, program_type, long_description, short_description;
  std::function<std::string()> log_text;
};

struct TOverlapOutcome {
  enum class Kind { Insert, Update, Unchanged, Failed };
  Kind kind = Kind::Failed;
  int32_t row = 0;              // Update, Unchanged: the listed row
  int32_t new_schedule_id = 0;  // Update: the moved recording's schedule, 0 for none
};

TOverlapOutcome ResolveOverlaps(ITVListingsUpdateSession& session, TRecordingSchedules& recordings,
                                const TNewProgramView& program);

// Deletes the details, genres, words and people rows of a programme.
void DeleteProgramDetails(IDB& db, int32_t program_id);

}  // namespace solvan::tv
