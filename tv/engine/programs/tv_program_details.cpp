/*
 * Loads the extended data of one programme and hands it out through COM-style getters. The
 * constructor copies the row into plain fields, so the simple getters never touch the database.
 * Genres and people run their own queries later, through the connection kept in db_, and treat a
 * failed query as a short or empty result. Two dictionaries are derived from the loaded fields: a
 * full one that is cached and a small one of display labels built anew on each call. One array
 * indexed by Flag holds the flags, so the column names, item names and getters must all follow the
 * enum's order.
 */
#include "tv/engine/programs/tv_program_details.h"

#include <stdexcept>
#include <utility>

#include "foundation/objects/item.h"
#include "foundation/text_format.h"
#include "foundation/text_utils.h"
#include "tv/engine/common/tv_utility.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromParts;
using solvan::oleauto::Variant;
using solvan::text::SameText;
using solvan::tv::ReadAirDate;
using solvan::tv::ReadTVFlag;

namespace {

using solvan::tv::CellText;
using solvan::tv::CellToInt;

// The columns of the flags, in the order of TTVProgramDetails::Flag.
constexpr const char* kFlagColumns[TTVProgramDetails::kFlagCount] = {
    "is_cc",           "is_stereo",          "is_repeat",          "is_subtitled",     "is_jip",
    "is_sap",          "is_blackout",        "is_sex_rating",      "is_violence_rating", "is_language_rating",
    "is_dialog_rating", "is_fv_rating",      "is_enhanced",        "is_3d",            "is_letterbox",
    "is_hdtv",         "is_dvs",             "is_made_for_tv"};

// Their names in the details item.
constexpr const char* kFlagItemNames[TTVProgramDetails::kFlagCount] = {
    "program-is-cc",           "program-is-stereo",          "program-is-repeat",
    "program-is-subtitled",    "program-is-jip",             "program-is-sap",
    "program-is-blackout",     "program-is-sex-rating",      "program-is-violence-rating",
    "program-is-language-rating", "program-is-dialog-rating", "program-is-fv-rating",
    "program-is-enhanced",     "program-is-3d",              "program-is-letterbox",
    "program-is-hdtv",         "program-is-dvs",             "program-is-made-for-tv"};

// The flags worth showing, in the order they are shown.
struct DisplayFlag {
  // Index into the flags_ array of the details, not a position in this table.
  TTVProgramDetails::Flag flag;
  // Shown text, which is also the key of the entry GetDisplayFlags sets.
  const char* label;
};
// Each entry names its flag, so entries can be added or moved here without touching the two name
// tables above, which go by position.
constexpr DisplayFlag kDisplayFlags[] = {
    {TTVProgramDetails::kCC, "CC"},         {TTVProgramDetails::kStereo, "Stereo"},
    {TTVProgramDetails::kSubtitled, "Subtitled"}, {TTVProgramDetails::kSAP, "SAP"},
    {TTVProgramDetails::k3D, "3D"},         {TTVProgramDetails::kLetterbox, "Letterbox"},
    {TTVProgramDetails::kHDTV, "HDTV"},     {TTVProgramDetails::kMadeForTV, "Made for TV"},
};

}  // namespace

// The fallback of -1 lands in the default branch, so a cell that yields no number counts as
// unknown and not as "no". A number such as 2 ends there as well.
TV_3_WAY solvan::tv::ReadTVFlag(const char* cell) {
  switch (CellToInt(cell, -1)) {
    case 0:
      return TV_3_WAY_NO;
    case 1:
      return TV_3_WAY_YES;
    default:
      return TV_3_WAY_UNKNOWN;
  }
}

// Splits the text by position into year, month and day: "20010704" gives 2001, 7 and 4. The length
// is checked first, so the three substrings always lie inside the text.
DATE solvan::tv::ReadAirDate(const char* cell) {
  const std::string_view text = CellText(cell);
  if (text.size() != 8) return 0;
  // The piece is copied into a std::string because CellToInt takes a C string, and a view into the
  // middle of the cell has no terminator of its own: without the copy, the year would run on into
  // the month and day.
  auto part = [&](size_t from, size_t length) { return CellToInt(std::string(text.substr(from, length)).c_str(), 0); };
  try {
    return DateFromParts(part(0, 4), part(4, 2), part(6, 2));
  } catch (const std::exception&) {
    // A text of the right length can still name no day, such as "20010230"; the caller then gets
    // the same 0 as for a missing date.
    return 0;  // no such day
  }
}

// ---- TTVPerson ---------------------------------------------------------------

TTVPerson::TTVPerson(int32_t id, std::string name, int32_t role_id, std::string role)
    : TSolvanTVImpl<ITVPerson>(IID_ITVPerson),
      id_(id),
      role_id_(role_id),
      name_(std::move(name)),
      role_(std::move(role)) {}

// This is the person's id from the people link, so someone credited in two roles appears as two
// objects with the same id.
HRESULT TTVPerson::get_ID(int32_t* Value) {
  return Safe([&] { *Value = id_; }, Value);
}
HRESULT TTVPerson::get_Name(std::string* Value) {
  return Safe([&] { *Value = name_; }, Value);
}
HRESULT TTVPerson::get_Role(std::string* Value) {
  return Safe([&] { *Value = role_; }, Value);
}
// Belongs to the link between programme and person, while the text from get_Role comes from the
// roles table.
HRESULT TTVPerson::get_RoleID(int32_t* Value) {
  return Safe([&] { *Value = role_id_; }, Value);
}

// ---- TTVProgramDetails -----------------------------------------------------

TTVProgramDetails::TTVProgramDetails(const ComPtr<IDB>& db, int32_t program_id)
    : TSolvanTVImpl<ITVProgramDetails>(IID_ITVProgramDetails), db_(db), program_id_(program_id) {
  // The array has no initializer in the class, so it must be filled before the early return below;
  // otherwise a programme without a row would expose indeterminate flags.
  flags_.fill(TV_3_WAY_UNKNOWN);
  // Nothing is caught here, unlike in the genre and people queries: an error in this query leaves
  // the constructor and no details object comes into being.
  ComPtr<IDBTable> row = db->GetTableArgs("select * from program_details where id = ?", {program_id});
  if (row->Eof()) return;
  // Copies the cell into an owned string, since the row is released when the constructor ends and
  // the fields outlive it.
  auto text = [&](const char* column) { return std::string(CellText(row->FieldByName(column))); };
  auto number = [&](const char* column) { return CellToInt(row->FieldByName(column), 0); };
  long_desc_ = text("long_desc");
  short_desc_ = text("short_desc");
  part_num_ = number("part_num");
  num_of_parts_ = number("num_of_parts");
  // Position i links column and enum: i = 4 reads "is_jip" into the slot of kJoinedInProgress. A
  // flag inserted in only one of the lists would shift every later one.
  for (int i = 0; i < kFlagCount; ++i) flags_[i] = ReadTVFlag(row->FieldByName(kFlagColumns[i]));
  dolby_ = text("dolby");
  premiere_finale_ = text("premiere_finale");
  advisories_ = text("advisories");
  year_ = number("year");
  run_time_ = number("run_time");
  color_ = text("color");
  language_ = text("language");
  origin_country_ = text("origin_country");
  source_type_ = text("source_type");
  show_type_ = text("show_type");
  holiday_ = text("holiday");
  episode_num_ = text("episode_num");
  origin_network_ = text("origin_network");
  origin_studio_ = text("origin_studio");
  original_air_date_ = ReadAirDate(row->FieldByName("original_air_date"));
  season_num_ = number("season_num");
  season_episode_num_ = number("season_episode_num");
}

// Defined here because the header only forward-declares TDictionary, and releasing the item_ and
// genres_ pointers needs the full type from item.h.
TTVProgramDetails::~TTVProgramDetails() = default;

// Shared by all flag getters. The index is not checked; callers pass a real flag, never
// kFlagCount, which is one past the end of the array.
HRESULT TTVProgramDetails::GetFlag(Flag flag, TV_3_WAY* value) {
  return Safe([&] { *value = flags_[flag]; }, value);
}

// Generates one getter per plain field: the entry for LongDescription becomes get_LongDescription
// and copies long_desc_. Type must match the declaration in the class, and a new field needs both
// the declaration there and a line here.
#define SOLVAN_DETAILS_GETTER(Name, Type, field) \
  HRESULT TTVProgramDetails::get_##Name(Type* Value) {  \
    return Safe([&] { *Value = field; }, Value);        \
  }
SOLVAN_DETAILS_GETTER(LongDescription, std::string, long_desc_)
SOLVAN_DETAILS_GETTER(ShortDescription, std::string, short_desc_)
SOLVAN_DETAILS_GETTER(PartNumber, int32_t, part_num_)
SOLVAN_DETAILS_GETTER(NumberOfParts, int32_t, num_of_parts_)
SOLVAN_DETAILS_GETTER(Dolby, std::string, dolby_)
SOLVAN_DETAILS_GETTER(PremiereFinale, std::string, premiere_finale_)
SOLVAN_DETAILS_GETTER(Advisories, std::string, advisories_)
SOLVAN_DETAILS_GETTER(YearProduced, int32_t, year_)
SOLVAN_DETAILS_GETTER(RunTime, int32_t, run_time_)
SOLVAN_DETAILS_GETTER(Color, std::string, color_)
SOLVAN_DETAILS_GETTER(Language, std::string, language_)
SOLVAN_DETAILS_GETTER(CountryOfOrigin, std::string, origin_country_)
SOLVAN_DETAILS_GETTER(SourceType, std::string, source_type_)
SOLVAN_DETAILS_GETTER(ShowType, std::string, show_type_)
SOLVAN_DETAILS_GETTER(Holiday, std::string, holiday_)
SOLVAN_DETAILS_GETTER(EpisodeNumber, std::string, episode_num_)
SOLVAN_DETAILS_GETTER(Network, std::string, origin_network_)
SOLVAN_DETAILS_GETTER(Studio, std::string, origin_studio_)
SOLVAN_DETAILS_GETTER(OriginalAirDate, DATE, original_air_date_)
SOLVAN_DETAILS_GETTER(SeasonNumber, int32_t, season_num_)
SOLVAN_DETAILS_GETTER(SeasonEpisodeNumber, int32_t, season_episode_num_)
#undef SOLVAN_DETAILS_GETTER

HRESULT TTVProgramDetails::get_IsCC(TV_3_WAY* Value) { return GetFlag(kCC, Value); }
HRESULT TTVProgramDetails::get_IsStereo(TV_3_WAY* Value) { return GetFlag(kStereo, Value); }
HRESULT TTVProgramDetails::get_IsRepeat(TV_3_WAY* Value) { return GetFlag(kRepeat, Value); }
HRESULT TTVProgramDetails::get_IsSubtitled(TV_3_WAY* Value) { return GetFlag(kSubtitled, Value); }
// Backed by the column "is_jip".
HRESULT TTVProgramDetails::get_IsJoinedInProgress(TV_3_WAY* Value) { return GetFlag(kJoinedInProgress, Value); }
HRESULT TTVProgramDetails::get_IsSAP(TV_3_WAY* Value) { return GetFlag(kSAP, Value); }
HRESULT TTVProgramDetails::get_IsSubjectToBlackout(TV_3_WAY* Value) { return GetFlag(kBlackout, Value); }
HRESULT TTVProgramDetails::get_HasSexRating(TV_3_WAY* Value) { return GetFlag(kSexRating, Value); }
HRESULT TTVProgramDetails::get_HasViolenceRating(TV_3_WAY* Value) { return GetFlag(kViolenceRating, Value); }
HRESULT TTVProgramDetails::get_HasLanguageRating(TV_3_WAY* Value) { return GetFlag(kLanguageRating, Value); }
HRESULT TTVProgramDetails::get_HasDialogRating(TV_3_WAY* Value) { return GetFlag(kDialogRating, Value); }
// Backed by the column "is_fv_rating".
HRESULT TTVProgramDetails::get_HasFantasyViolenceRating(TV_3_WAY* Value) {
  return GetFlag(kFantasyViolenceRating, Value);
}
HRESULT TTVProgramDetails::get_IsEnhanced(TV_3_WAY* Value) { return GetFlag(kEnhanced, Value); }
HRESULT TTVProgramDetails::get_Is3D(TV_3_WAY* Value) { return GetFlag(k3D, Value); }
HRESULT TTVProgramDetails::get_IsLetterbox(TV_3_WAY* Value) { return GetFlag(kLetterbox, Value); }
HRESULT TTVProgramDetails::get_IsHDTV(TV_3_WAY* Value) { return GetFlag(kHDTV, Value); }
HRESULT TTVProgramDetails::get_IsDVS(TV_3_WAY* Value) { return GetFlag(kDVS, Value); }
HRESULT TTVProgramDetails::get_IsMadeForTV(TV_3_WAY* Value) { return GetFlag(kMadeForTV, Value); }

// A null genres_ means the query has not run yet; an empty dictionary means it ran and gave
// nothing. Later calls return the cached dictionary without asking the database.
HRESULT TTVProgramDetails::get_Genres(ISolvanItem** Value) {
  return Safe(
      [&] {
        if (!genres_) {
          // Kept at once: a failed query is not tried again.
          genres_ = TDictionary::CreateCounted();
          try {
            ComPtr<IDBTable> rows = db_->GetTableArgs(
                "select genre from genres g , program_genres pg where pg.program_id = ? and "
                "pg.genre_id = g.genre_id order by pg.relevance",
                {program_id_});
            // The genre name is the key and "Y" merely marks it as present, so callers read the
            // names of the entries, not their values.
            for (; !rows->Eof(); rows->Next()) genres_->SetValue(CellText(rows->Field(0)), Variant("Y"));
          } catch (const std::exception&) {
            // The genres found so far stand.
          }
        }
        CopyToOut(genres_, Value);
      },
      Value);
}

// Loads the list on first use and returns a reference to the cached vector, which stays valid as
// long as this object lives. Both people getters go through it, so neither depends on the other
// being called first.
const std::vector<ComPtr<ITVPerson>>& TTVProgramDetails::People() {
  if (!people_) {
    // Created before the query, so that a failure leaves a list that counts as loaded and the
    // query is not repeated on each call.
    people_ = std::make_unique<std::vector<ComPtr<ITVPerson>>>();
    try {
      // Both joins are inner ones: a link whose person or role row does not exist is left out of
      // the list and of the count.
      ComPtr<IDBTable> rows = db_->GetTableArgs(
          "select pp.person_id , pp.role_id , p.name , r.role from program_people pp , people p , roles r "
          "where pp.program_id = ? and pp.person_id = p.person_id and pp.role_id = r.role_id "
          "order by pp.relevance",
          {program_id_});
      // The constructor takes id, name, role id, role, while the query selects both ids first;
      // hence the column order 0, 2, 1, 3.
      for (; !rows->Eof(); rows->Next())
        people_->emplace_back(MakeCom<TTVPerson>(CellToInt(rows->Field(0), 0), std::string(CellText(rows->Field(2))),
                                                 CellToInt(rows->Field(1), 0), std::string(CellText(rows->Field(3)))));
    } catch (const std::exception&) {
      // The people found so far stand.
    }
  }
  return *people_;
}

HRESULT TTVProgramDetails::get_PeopleCount(int32_t* Value) {
  return Safe([&] { *Value = static_cast<int32_t>(People().size()); }, Value);
}

// Index counts from 0: with three people, 0 to 2 are valid, and -1 or 3 raises the error below.
HRESULT TTVProgramDetails::get_People(int32_t Index, ITVPerson** Value) {
  return Safe(
      [&] {
        const auto& people = People();
        // The size is cast to a signed type so that both bounds are compared as signed numbers.
        if (Index < 0 || Index >= static_cast<int32_t>(people.size()))
          throw std::out_of_range(Format("List index out of bounds (%d)", {Index}));
        CopyToOut(people[Index], Value);
      },
      Value);
}

// Builds the dictionary once from the loaded fields and returns the cached one afterwards. Genres
// and people are not part of it, so this call runs no query.
HRESULT TTVProgramDetails::GetAsSolvanItem(ISolvanItem** Result) {
  return Safe(
      [&] {
        if (!item_) {
          // Filled through a local pointer and stored in item_ only when complete. If a step
          // raises, item_ stays null and the next call starts again instead of returning a partial
          // item.
          ComPtr<TDictionary> item = TDictionary::CreateCounted();
          item->SetValue("program-long-desc", Variant(long_desc_));
          item->SetValue("program-short-desc", Variant(short_desc_));
          item->SetValue("program-part-num", Variant(part_num_));
          item->SetValue("program-num-of-parts", Variant(num_of_parts_));
          // All flags are written, unknown ones included, as the integer value of the enum.
          for (int i = 0; i < kFlagCount; ++i)
            item->SetValue(kFlagItemNames[i], Variant(static_cast<int32_t>(flags_[i])));
          item->SetValue("program-dolby", Variant(dolby_));
          item->SetValue("program-premiere-finale", Variant(premiere_finale_));
          item->SetValue("program-advisories", Variant(advisories_));
          item->SetValue("program-year", Variant(year_));
          item->SetValue("program-run-time", Variant(run_time_));
          item->SetValue("program-color", Variant(color_));
          item->SetValue("program-language", Variant(language_));
          item->SetValue("program-origin-country", Variant(origin_country_));
          item->SetValue("program-source-type", Variant(source_type_));
          item->SetValue("program-show-type", Variant(show_type_));
          item->SetValue("program-holiday", Variant(holiday_));
          item->SetValue("program-episode-num", Variant(episode_num_));
          item->SetValue("program-origin-network", Variant(origin_network_));
          item->SetValue("program-origin-studio", Variant(origin_studio_));
          // DATE is a floating-point type, so FromDate is needed to mark the value as a date and
          // not a plain number.
          item->SetValue("program-original-air-date", Variant::FromDate(original_air_date_));
          item->SetValue("program-season-num", Variant(season_num_));
          item->SetValue("program-season-episode-num", Variant(season_episode_num_));
          item_ = item;
        }
        CopyToOut(item_, Result);
      },
      Result);
}

// Makes a new dictionary per call, so a caller may change its copy without affecting later ones.
HRESULT TTVProgramDetails::GetDisplayFlags(ISolvanItem** Result) {
  return Safe(
      [&] {
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        // Only a definite yes is shown; "no" and "unknown" both leave the label out.
        for (const DisplayFlag& d : kDisplayFlags)
          if (flags_[d.flag] == TV_3_WAY_YES) item->SetValue(d.label, Variant("Y"));
        // Colour is the normal case and is not worth a label. An empty text or "color" adds
        // nothing, while "Black and white" adds an entry under that very text.
        if (!color_.empty() && !SameText(color_, "color")) item->SetValue(color_, Variant("Y"));
        CopyToOut(item, Result);
      },
      Result);
}
