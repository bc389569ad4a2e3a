/*
 * Collects one programme's fields, genres and people from the import and writes them into the
 * listings on Save. DoSave sorts out bad times, programmes long over and missing titles before
 * Store touches the database. Store finds the channel, normalises titles, type and equality key,
 * and lets ResolveOverlaps decide between inserting, updating and leaving the stored row alone;
 * the writers for details, people, genres and words then attach their rows to the resulting row
 * id. Name ids and the longest programme length are shared through the session's memo. Derived
 * values stay in the object, so Clear belongs between two programmes.
 */
#include "tv/engine/update/new_program.h"

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/update/program_overlaps.h"

using solvan::com::ComPtr;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::DateParts;
using solvan::oleauto::DateToParts;
using solvan::text::SameText;
using solvan::text::Trim;
using solvan::db::SQLArg;
using solvan::db::SQLArgs;

using solvan::tv::CellToInt;

namespace {

// For log lines only, without seconds: 7:04 on 5 March 2024 gives "2024-03-05 07:04".
std::string Minutes(DATE when) {
  const DateParts p = DateToParts(when);
  return Format("%.4d-%.2d-%.2d %.2d:%.2d", {p.year, p.month, p.day, p.hour, p.minute});
}

// 0 stands for no date and gives an empty text; formatted, it would come out as the zero day of
// DATE, "18991230". 5 March 2024 gives "20240305".
std::string AirDate(DATE when) {
  if (when == 0) return std::string();
  const DateParts p = DateToParts(when);
  return Format("%.4d%.2d%.2d", {p.year, p.month, p.day});
}

// Changes the bytes a to z only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through unharmed.
std::string AsciiUpper(std::string_view text) {
  std::string r(text);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// The row id of a name in a lookup table, inserting the name when it is new;
// 0 when the insert gives none. Ids found are kept in `ids` for the rest of
// the transaction.
int32_t LookUpName(IDB& db, std::unordered_map<std::string, int32_t>& ids, const std::string& select,
                   const std::string& insert, std::initializer_list<SQLArg> values, const std::string& name) {
  if (const auto known = ids.find(name); known != ids.end()) return known->second;
  ComPtr<IDBTable> row = db.GetTableArgs(select, {name});
  int32_t id = 0;
  if (!row->Eof()) {
    id = CellToInt(row->Field(0), 0);
  } else {
    // Releases the finished select before the insert runs on the same connection.
    row = nullptr;
    db.ExecArgs(insert, values);
    id = db.LastInsertRowId();
  }
  // An id of 0 is not remembered, so the next use of the name asks the database again instead of
  // repeating the failure from the memo.
  if (id != 0) ids.emplace(name, id);
  return id;
}

}  // namespace

// A flag the import never sets is stored as unknown, not as a no. Clear relies on this too, as it
// assigns a fresh TFields.
TTVNewProgram::TFields::TFields() { std::fill(std::begin(flags), std::end(flags), TV_3_WAY_UNKNOWN); }

// The recordings may be null; Recordings() then gets them from the session's scheduler on first
// use.
TTVNewProgram::TTVNewProgram(ComPtr<ITVListingsUpdateSession> session,
                             std::shared_ptr<solvan::tv::TRecordingSchedules> recordings)
    : TSolvanTVImpl<ITVNewProgram>(IID_ITVNewProgram),
      session_(std::move(session)),
      recordings_(std::move(recordings)) {}

// ---- Properties -----------------------------------------------------------------

#define SOLVAN_VALUE_PROPERTY(Type, Name, field)               \
  HRESULT TTVNewProgram::put_##Name(Type Value) {              \
    return Safe([&] { f_.field = Value; });                    \
  }                                                            \
  HRESULT TTVNewProgram::get_##Name(Type* Value) {             \
    return Safe([&] { *Value = f_.field; }, Value);            \
  }
// Texts are trimmed on the way in, so a title of blanks only is empty by the time DoSave checks
// it.
#define SOLVAN_TEXT_PROPERTY(Name, field)                        \
  HRESULT TTVNewProgram::put_##Name(const std::string& Value) { \
    return Safe([&] { f_.field = Trim(Value); });                \
  }                                                              \
  HRESULT TTVNewProgram::get_##Name(std::string* Value) {       \
    return Safe([&] { *Value = f_.field; }, Value);              \
  }
// Each flag is one slot of f_.flags. WriteDetails writes the slots in index order, so the order of
// the flag constants has to match the column list there.
#define SOLVAN_FLAG_PROPERTY(Name, flag) SOLVAN_VALUE_PROPERTY(TV_3_WAY, Name, flags[flag])

// Save also writes to some of these: the channel's two ids, the sort title, the program type, the
// equality key and, once a row is settled, ID.
SOLVAN_VALUE_PROPERTY(int32_t, ID, id)
SOLVAN_VALUE_PROPERTY(int32_t, ChannelID, channel_id)
SOLVAN_TEXT_PROPERTY(ChannelExternalID, channel_external_id)
SOLVAN_VALUE_PROPERTY(DATE, StartTime, start)
SOLVAN_VALUE_PROPERTY(DATE, EndTime, end)
SOLVAN_TEXT_PROPERTY(Title, title)
SOLVAN_TEXT_PROPERTY(Subtitle, subtitle)
SOLVAN_TEXT_PROPERTY(TVRating, tv_rating)
SOLVAN_TEXT_PROPERTY(MovieRating, movie_rating)
SOLVAN_TEXT_PROPERTY(ProgramType, program_type)
SOLVAN_TEXT_PROPERTY(SortTitle, sort_title)
SOLVAN_TEXT_PROPERTY(EqualityKey, equality_key)
SOLVAN_TEXT_PROPERTY(LongDescription, long_description)
SOLVAN_TEXT_PROPERTY(ShortDescription, short_description)
SOLVAN_VALUE_PROPERTY(int32_t, PartNumber, part_number)
SOLVAN_VALUE_PROPERTY(int32_t, NumberOfParts, number_of_parts)
SOLVAN_FLAG_PROPERTY(IsCC, kIsCC)
SOLVAN_FLAG_PROPERTY(IsStereo, kIsStereo)
SOLVAN_FLAG_PROPERTY(IsRepeat, kIsRepeat)
SOLVAN_FLAG_PROPERTY(IsSubtitled, kIsSubtitled)
SOLVAN_FLAG_PROPERTY(IsJoinedInProgress, kIsJoinedInProgress)
SOLVAN_FLAG_PROPERTY(IsSAP, kIsSAP)
SOLVAN_FLAG_PROPERTY(IsSubjectToBlackout, kIsSubjectToBlackout)
SOLVAN_FLAG_PROPERTY(HasSexRating, kHasSexRating)
SOLVAN_FLAG_PROPERTY(HasViolenceRating, kHasViolenceRating)
SOLVAN_FLAG_PROPERTY(HasLanguagRating, kHasLanguageRating)
SOLVAN_FLAG_PROPERTY(HasDialogRating, kHasDialogRating)
SOLVAN_FLAG_PROPERTY(HasFantasyViolenceRating, kHasFantasyViolenceRating)
SOLVAN_FLAG_PROPERTY(IsEnhanced, kIsEnhanced)
SOLVAN_FLAG_PROPERTY(Is3D, kIs3D)
SOLVAN_FLAG_PROPERTY(IsLetterbox, kIsLetterbox)
SOLVAN_FLAG_PROPERTY(IsHDTV, kIsHDTV)
SOLVAN_FLAG_PROPERTY(IsDVS, kIsDVS)
SOLVAN_FLAG_PROPERTY(IsMadeForTV, kIsMadeForTV)
SOLVAN_TEXT_PROPERTY(Dolby, dolby)
SOLVAN_TEXT_PROPERTY(PremiereFinale, premiere_finale)
SOLVAN_TEXT_PROPERTY(Advisories, advisories)
SOLVAN_VALUE_PROPERTY(int32_t, YearProduced, year)
SOLVAN_VALUE_PROPERTY(int32_t, RunTime, run_time)
SOLVAN_TEXT_PROPERTY(Color, color)
SOLVAN_TEXT_PROPERTY(Language, language)
SOLVAN_TEXT_PROPERTY(CountryOfOrigin, country)
SOLVAN_TEXT_PROPERTY(SourceType, source_type)
SOLVAN_TEXT_PROPERTY(ShowType, show_type)
SOLVAN_TEXT_PROPERTY(Holiday, holiday)
SOLVAN_TEXT_PROPERTY(EpisodeNumber, episode_number)
SOLVAN_TEXT_PROPERTY(Network, network)
SOLVAN_TEXT_PROPERTY(Studio, studio)
SOLVAN_VALUE_PROPERTY(DATE, OriginalAirDate, original_air_date)
SOLVAN_VALUE_PROPERTY(int32_t, SeasonNumber, season)
SOLVAN_VALUE_PROPERTY(int32_t, SeasonEpisodeNumber, season_episode)

#undef SOLVAN_FLAG_PROPERTY
#undef SOLVAN_TEXT_PROPERTY
#undef SOLVAN_VALUE_PROPERTY

HRESULT TTVNewProgram::AddGenre(const std::string& Genre) {
  return Safe([&] {
    std::string genre = Trim(Genre);
    if (genre.empty()) return;
    // Of genres that SameText treats as equal the first spelling stays, and with it the place that
    // WriteGenres stores as relevance.
    for (const std::string& g : genres_)
      if (SameText(g, genre)) return;
    genres_.push_back(std::move(genre));
  });
}

HRESULT TTVNewProgram::AddPerson(const std::string& Name, const std::string& Role) {
  return Safe([&] {
    std::string name = Trim(Name), role = Trim(Role);
    if (name.empty()) return;
    // Without a role the person counts as an actor; WritePeople would pass over an empty one.
    // Repeated names are kept here, since one person may have several roles.
    if (role.empty()) role = "Actor";
    people_.emplace_back(std::move(name), std::move(role));
  });
}

HRESULT TTVNewProgram::Clear() {
  return Safe([&] {
    // The session and the recordings stay, so the object can take the next programme at once.
    f_ = TFields();
    genres_.clear();
    people_.clear();
  });
}

// Shows the fields as they are at the moment of the call, for example (0) : "News : Late" on 5 :
// 2024-03-05 22:00 - 2024-03-05 22:30. The channel number is the row id, which may still be 0
// before Store has found the channel.
std::string TTVNewProgram::LogText() const {
  return Format("(%d) : \"%s : %s\" on %d : %s - %s",
                {f_.id, f_.title, f_.subtitle, f_.channel_id, Minutes(f_.start), Minutes(f_.end)});
}

HRESULT TTVNewProgram::Save(TV_PROGRAM_SAVE_RESULT* Result) {
  return Safe([&] { *Result = DoSave(); }, Result);
}

solvan::tv::TRecordingSchedules& TTVNewProgram::Recordings() {
  // Created on the first programme that needs it and kept for later saves, also across Clear.
  if (!recordings_) recordings_ = solvan::tv::SchedulerRecordings(session_->GetScheduler());
  return *recordings_;
}

// ---- Save -----------------------------------------------------------------------

TV_PROGRAM_SAVE_RESULT TTVNewProgram::DoSave() {
  const ComPtr<ILogger> log = session_->GetLog();
  // Compared in the packed form that Store writes to the table, so a start and end that pack to
  // the same value count as an empty span and are refused.
  const int64_t start = solvan::tv::PackReading(f_.start), end = solvan::tv::PackReading(f_.end);
  if (!(f_.start > 0 && f_.end > 0 && start < end)) {
    log->LogFmt("Program [%s] has invalid times", {LogText()});
    session_->ProgramFailed();
    return TV_PROGRAM_SAVE_INVALID_TIMES;
  }
  // Two hours back on the instant line, then as a local reading.
  if (end < solvan::tv::PackReading(DateFromUnix(solvan::tv::ClockNowUnix() - 2 * 60 * 60))) {
    // Counted as skipped but reported as OK, because an old programme is no error of the import.
    // At 20:00 a programme that ended at 17:59 is left out, while one that ended at 18:00 goes on.
    session_->ProgramSkipped();
    return TV_PROGRAM_SAVE_OK;
  }
  // Comes after the age test, so an old programme without a title is skipped and not counted as
  // failed.
  if (f_.title.empty()) {
    log->LogFmt("Program [%s] has no title", {LogText()});
    session_->ProgramFailed();
    return TV_PROGRAM_SAVE_INCOMPLETE_PROGRAM;
  }
  try {
    return Store();
  } catch (const std::exception& e) {
    session_->ProgramFailed();
    log->LogExceptionFmt(e, "Saving program [%s]", {LogText()});
    return TV_PROGRAM_SAVE_FAILED;
  }
}

// The order of the steps matters: the overlap search needs the channel's row id and the final
// equality key, and the four writers at the end need f_.id.
TV_PROGRAM_SAVE_RESULT TTVNewProgram::Store() {
  const ComPtr<IDB> db = session_->GetDatabase();
  const ComPtr<ILogger> log = session_->GetLog();

  // The row id is used only when it is positive and no external id is set; otherwise the external
  // id wins. With channel id 5 and external id "12" the channel "12" is looked up. Both are filled
  // in below, so a second Save of the same object goes by the external id.
  ComPtr<IDBTable> channel =
      f_.channel_id > 0 && f_.channel_external_id.empty()
          ? db->GetTableArgs("select channel_id, external_id, wanted from channels where channel_id = ?",
                             {f_.channel_id})
          : db->GetTableArgs("select channel_id, external_id, wanted from channels where external_id = ?",
                             {f_.channel_external_id});
  if (channel->Eof()) {
    log->LogFmt("Program [%s] has invalid channel", {LogText()});
    session_->ProgramFailed();
    return TV_PROGRAM_SAVE_INVALID_CHANNEL;
  }
  // Both ids now come from the stored row, so the overlap search and the programme row use the
  // real channel_id even if the import named the channel by external id only.
  f_.channel_id = CellToInt(channel->Field(0), 0);
  f_.channel_external_id = solvan::tv::CellText(channel->Field(1));
  const bool wanted = CellToInt(channel->Field(2), 1) != 0;
  channel = nullptr;  // its result memory serves the statements below
  if (!wanted) {
    session_->ProgramSkipped();
    return TV_PROGRAM_SAVE_UNWANTED_CHANNEL;
  }

  std::string search_title, sort_title;
  // A sort title from the import is kept as given and only the search title is derived from it.
  // Without one, both come from the title, and the derived sort title stays in f_ until it is set
  // again or cleared.
  if (!f_.sort_title.empty()) {
    MakeSearchTitle(f_.sort_title, false, search_title, sort_title);
  } else {
    MakeSearchTitle(f_.title, true, search_title, sort_title);
    f_.sort_title = sort_title;
  }
  // Only four types are stored: "ep" becomes "EP", while "movie" becomes "MOVIE", matches none and
  // is emptied. WriteWords compares with "MV" and depends on the upper case.
  f_.program_type = AsciiUpper(f_.program_type);
  if (f_.program_type != "MV" && f_.program_type != "EP" && f_.program_type != "SH" && f_.program_type != "SP")
    f_.program_type.clear();
  // A key from the import takes precedence. A key derived here stays in f_, so without Clear the
  // next programme would be saved under this one's key.
  if (f_.equality_key.empty())
    f_.equality_key = solvan::tv::ProgramEqualityKey(f_.title, f_.subtitle, f_.tv_rating, f_.movie_rating,
                                                     f_.long_description, genres_);

  // Built only after the values above are final. The log text is handed over as a function and so
  // is put together only when it is called.
  solvan::tv::TNewProgramView view{f_.channel_id,   f_.start,     f_.end,          f_.equality_key,
                                   f_.title,        f_.subtitle,  f_.tv_rating,    f_.movie_rating,
                                   f_.program_type, f_.long_description, f_.short_description,
                                   [this] { return LogText(); }};
  // The outcome says what to do with this programme; for Unchanged and Update its row field names
  // the stored programme that stands for it.
  const solvan::tv::TOverlapOutcome outcome = solvan::tv::ResolveOverlaps(*session_, Recordings(), view);
  using Kind = solvan::tv::TOverlapOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Failed:
      return TV_PROGRAM_SAVE_FAILED;
    case Kind::Unchanged:
      // The plug-in still gets the row id, but nothing is written: the rows already stored for
      // details, people, genres and words remain.
      f_.id = outcome.row;
      session_->ProgramSkipped();
      return TV_PROGRAM_SAVE_OK;
    case Kind::Insert:
      db->ExecArgs(
          "insert into programs ( id , channel_id , external_id , start_time , end_time , title , subtitle , "
          "tv_rating , movie_rating , program_type , sort_title , search_title ) values ( null , ? , ? , ? , ? , ? , "
          "? , ? , ? , ? , ? , ? )",
          {f_.channel_id, f_.equality_key, solvan::tv::PackReading(f_.start), solvan::tv::PackReading(f_.end), f_.title,
           f_.subtitle, f_.tv_rating, f_.movie_rating, f_.program_type, f_.sort_title, search_title});
      // Has to be read before the writers below run, since their inserts into lookup tables move
      // the last row id on.
      f_.id = db->LastInsertRowId();
      session_->ProgramAdded();
      break;
    case Kind::Update: {
      f_.id = outcome.row;
      static constexpr const char* kColumns =
          "update programs set channel_id = ? , external_id = ? , start_time = ? , end_time = ? , title = ? , "
          "subtitle = ? , tv_rating = ? , movie_rating = ? , program_type = ? , sort_title = ? , search_title = ? ";
      // In the order of the placeholders: 11 columns, then the schedule id and the row id. The
      // shorter statement below counts on those two being last.
      const std::vector<SQLArg> values{f_.channel_id,    f_.equality_key, solvan::tv::PackReading(f_.start),
                                       solvan::tv::PackReading(f_.end), f_.title, f_.subtitle,
                                       f_.tv_rating,     f_.movie_rating, f_.program_type,
                                       f_.sort_title,    search_title,    outcome.new_schedule_id,
                                       f_.id};
      // A schedule id of 0 means there is none to set, and the schedule_id column is then left out
      // of the statement so that the stored value survives.
      if (outcome.new_schedule_id != 0) {
        db->ExecArgs(std::string(kColumns) + ", schedule_id = ? where id = ?", SQLArgs(values));
      } else {
        // Drops the last two of the 13 values and adds the row id back, giving 12 for 11 columns
        // and the where clause.
        std::vector<SQLArg> without(values.begin(), values.end() - 2);
        without.push_back(f_.id);
        db->ExecArgs(std::string(kColumns) + "where id = ?", SQLArgs(without));
      }
      session_->ProgramUpdated();
      // The writers below only insert, so the rows of the programme's earlier version have to go
      // first.
      solvan::tv::DeleteProgramDetails(*db, f_.id);
      break;
    }
  }
  // The overlap searches that follow must reach this programme too.
  std::optional<int64_t>& longest = session_->Memo().longest_programme;
  const int64_t length = solvan::tv::PackReading(f_.end) - solvan::tv::PackReading(f_.start);
  // Only ever raised: with 100 noted, a length of 120 makes it 120 and one of 60 changes nothing.
  // An unset value stays unset, because this one length says nothing about the programmes already
  // stored.
  if (longest && *longest < length) longest = length;
  WriteDetails(*db);
  WritePeople(*db);
  WriteGenres(*db);
  WriteWords(*db, search_title);
  return TV_PROGRAM_SAVE_OK;
}

void TTVNewProgram::WriteDetails(IDB& db) {
  // Values are matched to columns by position alone: 5 here, 18 flags and 17 more make the 40
  // placeholders. A new column needs its value at the same place in this sequence.
  std::vector<SQLArg> values{f_.id, f_.long_description, f_.short_description, f_.part_number, f_.number_of_parts};
  for (TV_3_WAY flag : f_.flags) values.emplace_back(static_cast<int32_t>(flag));
  for (SQLArg v : {SQLArg(f_.dolby), SQLArg(f_.premiere_finale), SQLArg(f_.advisories), SQLArg(f_.year),
                   SQLArg(f_.run_time), SQLArg(f_.color), SQLArg(f_.language), SQLArg(f_.country),
                   SQLArg(f_.source_type), SQLArg(f_.show_type), SQLArg(f_.holiday), SQLArg(f_.episode_number),
                   SQLArg(f_.network), SQLArg(f_.studio), SQLArg(AirDate(f_.original_air_date)), SQLArg(f_.season),
                   SQLArg(f_.season_episode)})
    values.push_back(std::move(v));
  db.ExecArgs(
      "insert into program_details ( id , long_desc , short_desc , part_num , num_of_parts , is_cc , is_stereo , "
      "is_repeat , is_subtitled , is_jip , is_sap , is_blackout , is_sex_rating , is_violence_rating , "
      "is_language_rating , is_dialog_rating , is_fv_rating , is_enhanced , is_3d , is_letterbox , is_hdtv , is_dvs , "
      "is_made_for_tv , dolby , premiere_finale , advisories , year , run_time , color , language , origin_country , "
      "source_type , show_type , holiday , episode_num , origin_network , origin_studio , original_air_date , "
      "season_num , season_episode_num ) values ( ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , "
      "? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? , ? )",
      SQLArgs(values));
}

// Links each person to the programme, creating roles and people as needed. A person whose role,
// name or link cannot be stored is left out, and the rest of the programme is still saved.
void TTVNewProgram::WritePeople(IDB& db) {
  solvan::tv::TImportMemo& names = session_->Memo();
  int32_t position = 0;
  for (const auto& [name, role] : people_) {
    // Counted before anything can skip the entry, so relevance is the place in the import's list:
    // if the second person is left out, the third still gets 3.
    ++position;
    if (name.empty() || role.empty()) continue;
    int32_t role_id = 0, person_id = 0;
    try {
      role_id = LookUpName(db, names.roles, "select role_id from roles where role = ?",
                           "insert into roles ( role_id , role ) values ( null , ? )", {role}, role);
    } catch (const std::exception&) {
      continue;
    }
    if (role_id == 0) continue;
    // Looked up here first so that the search name is worked out only for people the memo does not
    // hold yet; LookUpName would need it ready in its values.
    if (const auto known = names.people.find(name); known != names.people.end()) {
      person_id = known->second;
    } else {
      try {
        std::string search_name, unused;
        MakeSearchTitle(name, false, search_name, unused);
        person_id = LookUpName(db, names.people, "select person_id from people where name = ?",
                               "insert into people ( person_id , name , search_name ) values ( null , ? , ? )",
                               {name, search_name}, name);
      } catch (const std::exception&) {
        continue;
      }
    }
    if (person_id == 0) continue;
    try {
      db.ExecArgs(
          "insert into program_people ( program_id , person_id , role_id , relevance ) values ( ? , ? , ? , ? )",
          {f_.id, person_id, role_id, position});
    } catch (const std::exception&) {
      // the same person twice in one role is linked once
    }
  }
}

void TTVNewProgram::WriteGenres(IDB& db) {
  solvan::tv::TImportMemo& names = session_->Memo();
  int32_t position = 0;
  for (const std::string& genre : genres_) {
    // Relevance is the genre's place in the list, starting at 1 for the first one added.
    ++position;
    if (genre.empty()) continue;
    const int32_t genre_id = LookUpName(db, names.genres, "select genre_id from genres where genre = ?",
                                        "insert into genres ( genre_id , genre ) values ( null , ? )", {genre}, genre);
    try {
      db.ExecArgs("insert into program_genres ( program_id , genre_id , relevance ) values ( ? , ? , ? )",
                  {f_.id, genre_id, position});
    } catch (const std::exception&) {
      // only this link is lost
    }
  }
}

// Puts all searchable text of the programme into a single row. It takes the search title as a
// parameter because that is derived in Store and not kept in f_.
void TTVNewProgram::WriteWords(IDB& db, const std::string& search_title) {
  std::string text;
  // The space after each part keeps the last word of one field from running into the first of the
  // next, also when a field between them is empty.
  for (const std::string* part : std::initializer_list<const std::string*>{&search_title, &f_.subtitle, &f_.long_description, &f_.premiere_finale,
                                  &f_.language, &f_.country, &f_.holiday, &f_.studio})
    text += *part + ' ';
  // The type code itself is not among the words, so films get the plain word to be found by.
  if (f_.program_type == "MV") text += "movie ";
  for (const auto& person : people_) text += person.first + ' ';
  for (const std::string& genre : genres_) text += genre + ' ';
  // The spaces at both ends set off the first and last word like those in between, so a whole word
  // can be matched together with its spaces.
  db.ExecArgs("insert into program_words ( program_id , words ) values ( ? , ? )",
              {f_.id, " " + solvan::tv::KeywordText(text) + " "});
}
