// The programme query builder and the custom search language, without a
// database: what each text turns into, values bound.
#include "tv/engine/search/program_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "tv/engine/testing/zone_scope.h"

using solvan::oleauto::DateFromParts;
using solvan::db::SQLArg;

namespace {

using solvan::tv::BuildProgramQuery;
using solvan::tv::KeywordCondition;
using solvan::tv::ParseCustomSearch;
using solvan::tv::TextCondition;
using solvan::tv::TQueryCondition;

// Checks the SQL text and the bound values that search texts turn into, with no database behind
// them. The builder and the single conditions are tried first, then the custom search language
// through Parse, which flattens a parsed search into its SQL pieces and values. Tables of cases
// compare whole strings, so a change in spacing or brackets in the SQL fails them. Texts renders
// bound values for comparison and marks one that is not text, so a number bound by mistake shows
// up.
std::vector<std::string> Texts(const std::vector<SQLArg>& args) {
  std::vector<std::string> texts;
  for (const SQLArg& a : args) texts.push_back(a.kind() == SQLArg::Kind::Text ? a.text() : "<not text>");
  return texts;
}

// Packs the time with the same routine the engine uses and writes it as a number, the form times
// take in the SQL.
std::string P(int year, int month, int day, int hour = 0, int minute = 0) {
  return std::to_string(DateTimeToPacked(DateFromParts(year, month, day, hour, minute)));
}

// Given to the parser as its "now", so the expected times follow from it whatever the machine's
// clock says: now-1d2h30m is 13 December, 17:45.
const DATE kNow = DateFromParts(2026, 12, 14, 20, 15);  // a Monday

TEST(ProgramQuery, BuildsConditionsInOrderAfterTimeAndChannel) {
  const std::string select = solvan::tv::kProgramSelect;
  const TQueryCondition title{"( search_title = ? )", {SQLArg("news")}};
  struct Case {
    DATE from;
    int32_t limit, channel;
    std::vector<TQueryCondition> conditions;
    const char* order;
    std::string sql;
  };
  // The first case uses all the parts at once: a positive channel is a list, and the empty second
  // condition leaves no stray "and". In the second, -5 is channel 5 and an empty order adds no
  // "order by". The third has nothing to filter on and so no where part.
  const Case cases[] = {
      {kNow, 10, 5, {title, {}}, "start_time",
       select + " where ( end_time > " + P(2026, 12, 14, 20, 15) +
           " ) and (channel_id in (select channel_id from channel_list_channels where list_id = 5)) and "
           "( search_title = ? ) order by start_time limit 10 "},
      {0, 0, -5, {title}, "", select + " where (channel_id = 5) and ( search_title = ? )"},
      {0, 0, 0, {}, "start_time", select + " order by start_time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto query = BuildProgramQuery(c.from, c.limit, c.channel, c.conditions, c.order);
    EXPECT_EQ(query.sql, c.sql);
    // At most one value is expected, since the empty condition of the first case binds nothing.
    EXPECT_EQ(Texts(query.args), std::vector<std::string>(c.conditions.empty() ? 0 : 1, "news"));
  }
}

TEST(ProgramQuery, TextConditions) {
  struct Case {
    const char* text;
    const char* sql;
    const char* value;
  };
  // Only a text that holds "%" after the change from "*" becomes a like. There the "_" of top_10*
  // is escaped, or it would match any character. A text of stars alone shrinks to a lone "%",
  // which gives no condition.
  const Case cases[] = {
      {"  News ", "( search_title = ? )", "news"},
      {"news*", "( search_title like ? escape '\\' )", "news%"},
      {"**news***day", "( search_title like ? escape '\\' )", "%news%day"},
      {"top_10*", "( search_title like ? escape '\\' )", "top\\_10%"},
      {"title", "( search_title = ? )", "title"},
      {"o'brien\"", "( search_title = ? )", "o'brien\""},
      {"", "", ""},
      {"*", "", ""},
      {"**", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TQueryCondition condition = TextCondition("search_title", c.text);
    EXPECT_EQ(condition.sql, c.sql);
    // The "||" binds tighter than the "?", so one value is expected when either the value or the
    // SQL is not empty, and none otherwise.
    EXPECT_EQ(Texts(condition.args), *c.value || *c.sql ? std::vector<std::string>{c.value} : std::vector<std::string>{});
  }
}

TEST(ProgramQuery, KeywordConditions) {
  struct Case {
    const char* text;
    int32_t type;
    const char* sql;
    std::vector<std::string> values;
  };
  // The apostrophe separates words, so Bob's gives "bob" and "s". A phrase is joined with single
  // spaces whatever stood between its words, and accented letters count as letters. The spaces
  // inside the "%" signs keep "news" from matching inside a longer word.
  const Case cases[] = {
      {"Bob's Burgers!", 2,
       "(id in ( select program_id from program_words where (words like ?) and (words like ?) and (words like ?)))",
       {"% bob %", "% s %", "% burgers %"}},
      {"news weather", 1, "(id in ( select program_id from program_words where (words like ?) or (words like ?)))",
       {"% news %", "% weather %"}},
      {"The  News", 3, "(id in (select program_id from program_words where words like ?))", {"% the news %"}},
      {"Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", 2,
       "(id in ( select program_id from program_words where (words like ?) and (words like ?)))",
       {"% cr\xC3\xA8me %", "% br\xC3\xBBl\xC3\xA9" "e %"}},
      {"!!!", 1, "", {}},
      {"news", 7, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TQueryCondition condition = KeywordCondition(c.text, c.type);
    EXPECT_EQ(condition.sql, c.sql);
    EXPECT_EQ(Texts(condition.args), c.values);
  }
}

// Values of all conditions run together in order; limit and from_time are not kept, so tests of
// those call the parser themselves.
struct Parsed {
  std::vector<std::string> conditions;
  std::vector<std::string> values;
};

Parsed Parse(const std::string& query) {
  const auto search = ParseCustomSearch(query, kNow);
  Parsed p;
  for (const auto& c : search.conditions) {
    p.conditions.push_back(c.sql);
    for (const auto& v : Texts(c.args)) p.values.push_back(v);
  }
  return p;
}

// A line ends at a newline or a backslash. Comma-separated items become alternatives joined by OR
// inside one condition, and items that cannot be read drop out without taking the rest of the line
// with them.
TEST(CustomSearch, EveryClause) {
  solvan::tv::testing::ZoneScope zone("UTC");
  const std::string in_words = "(id in ( select program_id from program_words where ";
  struct Case {
    std::string query;
    std::vector<std::string> conditions;
    std::vector<std::string> values;
  };
  // Times are strict about form: ">=now" without a space, a repeated unit as in now+2h2h and an
  // unknown word all drop the line, while now+5, without a unit, stays at now. Times of day become
  // hours times 100 plus minutes, so 9:30 and 0930 are both 930; 24:00 is refused but 9:75 passes
  // as 975. Of "channel 5, x, -2, 0" only 5 is left. Keywords need a known type word and at least
  // one word after it.
  const Case cases[] = {
      {"\\limit 200\\start >= now", {"(start_time >= " + P(2026, 12, 14, 20, 15) + ")"}, {}},
      {"title news*, weather,, ",
       {"(( search_title like ? escape '\\' ) OR ( search_title = ? ))"},
       {"news%", "weather"}},
      {"start >= today+1d\nstart < today+2d",
       {"(start_time >= " + P(2026, 12, 15) + ")", "(start_time < " + P(2026, 12, 16) + ")"},
       {}},
      {"start >=now", {}, {}},
      {"end <= now-1d2h30m", {"(end_time <= " + P(2026, 12, 13, 17, 45) + ")"}, {}},
      {"start > now+2h2h", {}, {}},
      {"start > yesterday", {}, {}},
      {"START = now+5", {"(start_time = " + P(2026, 12, 14, 20, 15) + ")"}, {}},
      {"will-record", {"(schedule_id > 0)"}, {}},
      {"day sat, Sunday, funday", {"(idt_dayof( start_time ) = 6 OR idt_dayof( start_time ) = 7)"}, {}},
      {"next 90m",
       {"(start_time >= " + P(2026, 12, 14, 20, 15) + " and start_time <= " + P(2026, 12, 14, 21, 45) + ")"},
       {}},
      {"next 1h30m",
       {"(start_time >= " + P(2026, 12, 14, 20, 15) + " and start_time <= " + P(2026, 12, 14, 21, 45) + ")"},
       {}},
      {"start-time >= 9:30\nend-time < 0930\nstart-time = 24:00\nend-time > 9:75",
       {"(idt_timeof( start_time ) >= 930)", "(idt_timeof( end_time ) < 930)", "(idt_timeof( end_time ) > 975)"},
       {}},
      {"genre News, genre",
       {"(id in ( select pg.program_id from program_genres pg , genres g where pg.genre_id = g.genre_id and "
        "lower( g.genre ) = ? ) OR id in ( select pg.program_id from program_genres pg , genres g where "
        "pg.genre_id = g.genre_id and lower( g.genre ) = ? ))"},
       {"news", "genre"}},
      {"people smith*",
       {"(id in ( select a.program_id from program_people a , people b where a.person_id = b.person_id and "
        "( b.search_name like ? escape '\\' )))"},
       {"smith%"}},
      {"channel 5, x, -2, 0\nchannel-id 3",
       {"(channel_id = (select channel_id from channels where number = 5))", "(channel_id = 3)"},
       {}},
      {"keywords ALL world cup\nkeywords any\nkeywords some thing",
       {"(" + in_words + "(words like ?) and (words like ?)))" + ")"},
       {"% world %", "% cup %"}},
      {"movies-only", {"(program_type = 'MV')"}, {}},
      {"program-type mv, xx, Ep", {"(program_type = ? OR program_type = ?)"}, {"MV", "EP"}},
      {"# start >= now\n\n   \nend-date x\nholiday y\ncountry z\nchannel-list 4\nbogus 1\ninclude-past", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Parsed p = Parse(c.query);
    // Whole lists are compared, so a line meant to be skipped must leave neither SQL nor value.
    EXPECT_EQ(p.conditions, c.conditions);
    EXPECT_EQ(p.values, c.values);
  }
}

TEST(CustomSearch, LimitAndPastProgrammes) {
  auto search = ParseCustomSearch("\\limit 200\\start >= now", kNow);
  EXPECT_EQ(search.limit, 200);
  // Without include-past a search starts from now, which hides programmes already over.
  EXPECT_EQ(search.from_time, kNow);
  search = ParseCustomSearch("limit 20\nlimit lots\ninclude-past", kNow);
  // "limit lots" cannot be read and leaves the earlier 20 in place.
  EXPECT_EQ(search.limit, 20);
  EXPECT_EQ(search.from_time, 0);
  // Neither limit nor include-past counts as a condition.
  EXPECT_TRUE(search.conditions.empty());
}

TEST(CustomSearch, ValuesNeverBecomeSql) {
  const std::string evil = "'); delete from programs; --";
  for (const std::string clause : {"title", "genre", "people", "program-type", "keywords exact", "channel", "day",
                                   "start >=", "start-time >=", "next", "limit"}) {
    SCOPED_TRACE(clause);
    const Parsed p = Parse(clause + " " + evil);
    // Only the SQL is looked through: in a title search, for one, the text does turn up, but among
    // the bound values.
    for (const std::string& sql : p.conditions) EXPECT_EQ(sql.find("delete"), std::string::npos) << sql;
  }
}

}  // namespace
