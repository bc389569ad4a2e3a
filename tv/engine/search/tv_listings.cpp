/*
 * Answers questions about one lineup's programmes, channels, people and roles from its database.
 * Most programme searches turn their parameters into SQL conditions and pass them to Search, which
 * has the query built and leaves Programs to run it read-only and wrap the rows in a list. Lookups
 * of channels, people and roles go to the same connection, db_, without the programme query
 * builder. Each public method does its work in a lambda that only fills the out parameter; the
 * HRESULT comes from Safe, which receives that lambda and the parameter.
 */
#include "tv/engine/search/tv_listings.h"

#include <stdexcept>
#include <utility>

#include "foundation/objects/item.h"
#include "foundation/path_utils.h"
#include "foundation/text_format.h"
#include "tv/engine/channels/tv_channel.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/programs/tv_program.h"
#include "tv/engine/schedule/tv_scheduler.h"
#include "tv/engine/search/program_groups.h"

using solvan::com::ComPtr;
using solvan::com::CopyToOut;
using solvan::com::MakeCom;
using solvan::oleauto::DateFromUnix;
using solvan::oleauto::ToVariantBool;
using solvan::oleauto::Variant;
using solvan::db::SQLArg;
using solvan::tv::TVNow;

using solvan::tv::TProgramQuery;
using solvan::tv::TQueryCondition;

namespace {

// The packed time is written into the SQL text as a number, so the condition has no placeholder
// and its argument list must stay empty. Texts do not go this way: callers pass them as SQLArg
// values.
TQueryCondition Packed(const char* format, DATE when) {
  return TQueryCondition{Format(format, {solvan::tv::PackReading(when)}), {}};
}

// Detach gives up the smart pointer's reference without releasing it, so the raw pointer returned
// carries one reference that the receiver owns. Programs returns its list the same way, which lets
// a search store either one in *Result directly, with no CopyToOut.
ITVProgramList* EmptyList() { return MakeCom<TTVProgramList>().Detach(); }

}  // namespace

DATE solvan::tv::TVNow() { return DateFromUnix(solvan::tv::ClockNowUnix()); }

// The connection is opened in the initialiser list, so a failure there leaves no object behind and
// the methods can use db_ without testing it.
TTVListings::TTVListings(const std::string& file_name, int32_t lineup_id)
    : TSolvanTVImpl<ITVListings>(IID_ITVListings),
      file_name_(file_name),
      db_(solvan::tv::OpenListingsDatabase(file_name)),
      lineup_id_(lineup_id) {}

ITVProgramList* TTVListings::Programs(const TProgramQuery& query) {
  return MakeCom<TTVProgramList>(db_->GetTableReadOnly(query.sql, query.args)).Detach();
}

// A caller that has already put its time or channel limits among the conditions passes 0 for that
// parameter here, so that the limit is not given twice.
ITVProgramList* TTVListings::Search(DATE from_time, int32_t limit, int32_t channel_or_list,
                                    const std::vector<TQueryCondition>& conditions, std::string_view order) {
  return Programs(solvan::tv::BuildProgramQuery(from_time, limit, channel_or_list, conditions, order));
}

HRESULT TTVListings::SearchByTitle(const std::string& SearchString, int32_t ChannelOrListID, DATE FromTime,
                                   int32_t Limit, ITVProgramList** Result) {
  return Safe(
      [&] {
        // An empty condition means the text gave nothing to search for. It is answered here with
        // an empty list, because passed on to Search it could not narrow the programmes by title.
        TQueryCondition title = solvan::tv::TextCondition("search_title", SearchString);
        *Result = title.empty() ? EmptyList()
                                : Search(FromTime, Limit, ChannelOrListID, {title}, "search_title,start_time");
      },
      Result);
}

// Finds programmes that overlap the slice, not just those that start in it: a programme must end
// after FromTime and start before ToTime. For a slice from 20:00 to 21:00, one running 19:30 to
// 20:30 is found, while one that ends at exactly 20:00 or starts at exactly 21:00 is not.
HRESULT TTVListings::SearchByTimeSlice(DATE FromTime, DATE ToTime, int32_t ChannelOrListID, int32_t Limit,
                                       ITVProgramList** Result) {
  return Safe(
      [&] {
        // Bound values instead of literals: the guide asks this for every row
        // of every page, and one text per shape keeps one prepared statement.
        std::vector<TQueryCondition> conditions;
        // A time of zero or less means that this side of the slice is open, and no condition is
        // added for it.
        if (FromTime > 0)
          conditions.push_back({"( end_time > ? )", {SQLArg(int64_t{solvan::tv::PackReading(FromTime)})}});
        // The sign selects the meaning: 7 is the channel list 7, -7 is the single channel 7, and 0
        // sets no limit. The value is widened to 64 bits before it is negated, because the lowest
        // 32-bit number has no positive counterpart in 32 bits. Search therefore gets 0 as its
        // channel below.
        if (ChannelOrListID > 0)
          conditions.push_back(
              {"(channel_id in (select channel_id from channel_list_channels where list_id = ?))", {SQLArg(ChannelOrListID)}});
        else if (ChannelOrListID < 0)
          conditions.push_back({"(channel_id = ?)", {SQLArg(-static_cast<int64_t>(ChannelOrListID))}});
        if (ToTime > 0) conditions.push_back({"( start_time < ? )", {SQLArg(int64_t{solvan::tv::PackReading(ToTime)})}});
        *Result = Search(0, Limit, 0, conditions, "start_time");
      },
      Result);
}

// Selects by start time alone, in a half-open range: a start equal to FromTime is in, one equal to
// ToTime is out. Adjoining ranges such as 18:00 to 20:00 and 20:00 to 22:00 therefore never return
// the same programme twice. A programme already running at FromTime is left out, unlike in
// SearchByTimeSlice.
HRESULT TTVListings::SearchByStartTime(DATE FromTime, DATE ToTime, int32_t ChannelOrListID, int32_t Limit,
                                       ITVProgramList** Result) {
  return Safe(
      [&] {
        std::vector<TQueryCondition> conditions;
        if (FromTime > 0) conditions.push_back(Packed("( start_time >= %d )", FromTime));
        if (ToTime > 0) conditions.push_back(Packed("( start_time < %d )", ToTime));
        *Result = Search(0, Limit, ChannelOrListID, conditions, "start_time");
      },
      Result);
}

HRESULT TTVListings::NewProgramGroups(ITVProgramGroups** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVProgramGroups>(), Result); }, Result);
}

HRESULT TTVListings::FindProgramByID(int32_t ProgramID, ITVProgram** Result) {
  return Safe(
      [&] {
        // The id stands in the text as a number and the condition binds nothing, so only the sql
        // member of the built query is used.
        auto list = MakeCom<TTVProgramList>(db_->GetTableReadOnly(
            solvan::tv::BuildProgramQuery(0, 0, 0, {TQueryCondition{Format("(id = %d)", {ProgramID}), {}}}, "")
                .sql));
        // With no match the body writes nothing to Result and raises nothing, so a missing
        // programme is not treated as a failure here. The other Find methods do the same when
        // their row set is at its end.
        if (list->Items().size() == 1) CopyToOut(list->Items()[0], Result);
      },
      Result);
}

HRESULT TTVListings::GetChannelLists(const std::string& ForUser, ITVChannelLists** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVChannelLists>(db_, ForUser), Result); }, Result);
}

HRESULT TTVListings::NewChannelList(ITVChannelList** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVChannelList>(db_), Result); }, Result);
}

HRESULT TTVListings::GetAllChannels(ITVChannelList** Result) {
  return Safe([&] { CopyToOut(TTVChannelList::AllChannels(*db_), Result); }, Result);
}

HRESULT TTVListings::GetMasterChannels(ITVChannelList** Result) {
  return Safe([&] { CopyToOut(TTVChannelList::MasterChannels(*db_), Result); }, Result);
}

HRESULT TTVListings::FindChannelListByID(int32_t ChannelListID, ITVChannelList** Result) {
  return Safe(
      [&] {
        // The new list gets the connection as well as the row, whereas the channel lookups below
        // build their object from the row alone.
        ComPtr<IDBTable> row = db_->GetTableArgs("select * from channel_lists where list_id = ?", {ChannelListID});
        if (!row->Eof()) CopyToOut(MakeCom<TTVChannelList>(db_, *row), Result);
      },
      Result);
}

HRESULT TTVListings::FindChannelByID(int32_t ChannelID, ITVChannel** Result) {
  return Safe(
      [&] {
        ComPtr<IDBTable> row = db_->GetTableArgs("select * from channels where channel_id = ?", {ChannelID});
        if (!row->Eof()) CopyToOut(MakeCom<TTVChannel>(*row), Result);
      },
      Result);
}

HRESULT TTVListings::FindChannelByExternalID(const std::string& ChannelExternalID, ITVChannel** Result) {
  return Safe(
      [&] {
        ComPtr<IDBTable> row = db_->GetTableArgs("select * from channels where external_id = ?", {ChannelExternalID});
        if (!row->Eof()) CopyToOut(MakeCom<TTVChannel>(*row), Result);
      },
      Result);
}

HRESULT TTVListings::ChannelExistsByExternalID(const std::string& ChannelExternalID, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = ToVariantBool(
            db_->GetIntArgs("select count(*) from channels where external_id = ?", {ChannelExternalID}) > 0);
      },
      Result);
}

// The answer is true only after the commit. A transaction that cannot begin, or a statement that
// throws, gives false rather than an exception. The number of rows removed is not checked, so an
// id that matches no list also gives true once the commit succeeds.
HRESULT TTVListings::DeleteChannelList(int32_t ChannelListID, VARIANT_BOOL* Result) {
  return Safe(
      [&] {
        *Result = VARIANT_FALSE;
        if (!db_->TryBeginTransaction()) return;
        try {
          // Both deletes share one transaction, so a list cannot lose its channels and yet remain,
          // nor vanish and leave its channel rows behind.
          db_->ExecArgs("delete from channel_list_channels where list_id = ?", {ChannelListID});
          db_->ExecArgs("delete from channel_lists where list_id = ?", {ChannelListID});
          db_->Commit();
          *Result = VARIANT_TRUE;
        } catch (const std::exception&) {
          try {
            db_->Rollback();
          } catch (const std::exception&) {
            // The delete already failed; nothing more to report.
          }
        }
      },
      Result);
}

HRESULT TTVListings::SearchByKeywords(const std::string& Ketwords, TV_KWD_SEARCH_TYPE SearchType,
                                      int32_t ChannelOrListID, DATE FromTime, int32_t Limit,
                                      ITVProgramList** Result) {
  return Safe(
      [&] {
        // As with titles, words that yield no condition give an empty list instead of an
        // unfiltered search.
        TQueryCondition words = solvan::tv::KeywordCondition(Ketwords, SearchType);
        *Result = words.empty() ? EmptyList() : Search(FromTime, Limit, ChannelOrListID, {words}, "start_time");
      },
      Result);
}

HRESULT TTVListings::SearchByProgramType(const std::string& ProgramType, DATE FromTime, DATE ToTime,
                                         int32_t ChannelOrListID, int32_t Limit, ITVProgramList** Result) {
  return Safe(
      [&] {
        // The type is compared as a whole and bound as an argument. The time limits that follow
        // are optional and half-open, as in SearchByStartTime.
        std::vector<TQueryCondition> conditions{TQueryCondition{"(program_type = ?)", {SQLArg(ProgramType)}}};
        if (FromTime > 0) conditions.push_back(Packed("( start_time >= %d )", FromTime));
        if (ToTime > 0) conditions.push_back(Packed("( start_time < %d )", ToTime));
        *Result = Search(0, Limit, ChannelOrListID, conditions, "start_time");
      },
      Result);
}

// The key is matched against the external_id column of the programmes, by equality and not by
// pattern.
HRESULT TTVListings::SearchByEqualityKey(const std::string& EqualityKey, int32_t ChannelOrListID, DATE FromTime,
                                         int32_t Limit, ITVProgramList** Result) {
  return Safe(
      [&] {
        *Result = Search(FromTime, Limit, ChannelOrListID, {TQueryCondition{"(external_id = ?)", {SQLArg(EqualityKey)}}},
                         "start_time");
      },
      Result);
}

HRESULT TTVListings::get_ID(int32_t* Value) {
  return Safe([&] { *Value = lineup_id_; }, Value);
}

// Takes the current time as the start of the search and keeps programmes whose schedule_id is
// above zero, so rows with zero or null there drop out.
HRESULT TTVListings::GetProgramsToBeRecorded(int32_t ChannelOrListID, ITVProgramList** Result) {
  return Safe(
      [&] { *Result = Search(TVNow(), 0, ChannelOrListID, {TQueryCondition{"(schedule_id > 0)", {}}}, "start_time"); },
      Result);
}

// The result maps each name to its person_id, ready to be passed to SearchByPerson. A text that
// yields no condition gives an empty dictionary, and the table is not read.
HRESULT TTVListings::GetPeople(const std::string& SearchString, ISolvanItem** Result) {
  return Safe(
      [&] {
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        TQueryCondition name = solvan::tv::TextCondition("search_name", SearchString);
        if (!name.empty()) {
          ComPtr<IDBTable> rows = db_->GetTableReadOnly("select person_id , name from people where " + name.sql, name.args);
          for (; !rows->Eof(); rows->Next())
            item->SetValue(solvan::tv::CellText(rows->Field(1)), Variant(solvan::tv::CellToInt(rows->Field(0), 0)));
          // The query has no order clause, so the entries are sorted here. GetAllPeopleRoles
          // leaves the ordering to its SQL instead.
          item->Sort();
        }
        CopyToOut(item, Result);
      },
      Result);
}

HRESULT TTVListings::GetAllPeopleRoles(ISolvanItem** Result) {
  return Safe(
      [&] {
        ComPtr<TDictionary> item = TDictionary::CreateCounted();
        ComPtr<IDBTable> rows = db_->GetTable("select role_id , role from roles order by role");
        for (; !rows->Eof(); rows->Next())
          item->SetValue(solvan::tv::CellText(rows->Field(1)), Variant(solvan::tv::CellToInt(rows->Field(0), 0)));
        CopyToOut(item, Result);
      },
      Result);
}

// The subselect only tests membership, so a programme linked to the person by several rows still
// satisfies the condition just once.
HRESULT TTVListings::SearchByPerson(int32_t PersonID, int32_t ChannelOrListID, DATE FromTime, int32_t Limit,
                                    ITVProgramList** Result) {
  return Safe(
      [&] {
        *Result = Search(
            FromTime, Limit, ChannelOrListID,
            {TQueryCondition{Format("(id in (select program_id from program_people where person_id = %d))", {PersonID}),
                             {}}},
            "start_time");
      },
      Result);
}

HRESULT TTVListings::GetScheduler(ITVScheduler** Result) {
  return Safe([&] { CopyToOut(MakeCom<TTVScheduler>(this, db_, lineup_id_), Result); }, Result);
}

HRESULT TTVListings::CustomSearch(const std::string& SearchQuery, std::string* ErrorText, ITVProgramList** Result) {
  return Safe(
      [&] {
        // The current time is passed in for the parser to work from. The start time and limit come
        // out of the parsed text, not from parameters, and a text that yields no conditions gives
        // an empty list even if it set either of them. ErrorText is handed to Safe beside Result.
        const solvan::tv::TCustomSearch search = solvan::tv::ParseCustomSearch(SearchQuery, TVNow());
        *Result = search.conditions.empty() ? EmptyList()
                                            : Search(search.from_time, search.limit, 0, search.conditions, "start_time");
      },
      ErrorText, Result);
}

HRESULT TTVListings::get_HasAnyPrograms(VARIANT_BOOL* Value) {
  return Safe([&] { *Value = ToVariantBool(db_->GetInt("select count(*) from programs") > 0); }, Value);
}
