// A listings file with hand-placed rows on Monday 14 December 2026 (UTC),
// the engine's clock at 20:15 that day, and its listings object.
#pragma once

#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/search/tv_listings.h"
#include "tv/engine/testing/listings_fixture.h"
#include "tv/engine/testing/zone_scope.h"

namespace solvan::tv::testing {

// Fills a listings file with channels, people, genres and six programmes, then opens the object
// under test on it. SetUp runs the base set-up, writes the rows through the base's db_ and makes
// listings_ last, on the same file. Zone and clock are members, so both are fixed before SetUp
// runs. The suites built on this expect programmes by the ids given here, so changing a row
// changes their results.
inline int32_t PackedAt(int day, int hour, int minute) {
  return DateTimeToPacked(solvan::oleauto::DateFromParts(2026, 12, day, hour, minute));
}

class SearchTest : public ListingsTest {
 protected:
  void SetUp() override {
    ListingsTest::SetUp();
    db_->Exec(
        "insert into channels values ( 1 , 'C1' , 1 , 'ONE' , 'One' , '' , '' , '' , 1 );"
        "insert into channels values ( 2 , 'C2' , 2 , 'TWO' , 'Two' , '' , '' , '' , 1 );"
        "insert into channels values ( 3 , 'C3' , 3 , 'OFF' , 'Off' , '' , '' , '' , 0 );"
        "insert into channel_lists values ( 5 , 'Mine' , '' );"
        "insert into channel_list_channels values ( 5 , 2 , 1 ); insert into channel_list_channels values ( 5 , 3 , 2 );"
        "insert into genres values ( 1 , 'News' ); insert into genres values ( 2 , 'Weather' );"
        "insert into genres values ( 3 , 'genre' );"
        "insert into roles values ( 1 , 'Host' ); insert into roles values ( 2 , 'Actor' );"
        "insert into people values ( 1 , 'Ann Smith' , 'ann smith' );"
        "insert into people values ( 2 , 'Bob Smithers' , 'smithers bob' );"
        "insert into people values ( 3 , 'Smith Jones' , 'smith jones' );"
        "insert into people values ( 4 , 'Cy Other' , 'cy other' );");
    // At 20:15 programme 1 is on air, 3 is over, 6, 2 and 4 are still to come and 5 is on
    // Saturday. 2 starts a minute before 21:00 and 4 exactly then, which tests the end of a time
    // range from both sides.
    Program(1, 1, "K1", PackedAt(14, 19, 30), PackedAt(14, 20, 30), "News", "SH", 0, "news tonight", 1, 1);
    Program(2, 2, "K2", PackedAt(14, 20, 59), PackedAt(14, 22, 0), "Title", "MV", 0, "title", 3, 0);
    Program(3, 1, "K3", PackedAt(14, 19, 0), PackedAt(14, 20, 0), "Old", "SH", 4, "old", 0, 0);
    Program(4, 3, "K4", PackedAt(14, 21, 0), PackedAt(14, 22, 0), "O'Brien Tonight", "SH", 0, "o brien tonight", 0, 0);
    // The literal is split before the last "e" because a hex escape takes in every hex digit that
    // follows it.
    Program(5, 2, "K5", PackedAt(19, 10, 0), PackedAt(19, 11, 0), "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "EP", 7,
            "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e cooking", 0, 2);
    Program(6, 1, "K6", PackedAt(14, 20, 30), PackedAt(14, 20, 45), "Weather", "SH", 0, "weather", 2, 0);
    listings_ = solvan::com::MakeCom<TTVListings>(file_, 1);
  }
  void TearDown() override {
    // Released before the base takes down what it set up.
    listings_ = nullptr;
    ListingsTest::TearDown();
  }

  void Program(int32_t id, int32_t channel, const char* key, int32_t start, int32_t end, const std::string& title,
               const char* type, int32_t schedule, const std::string& words, int32_t genre, int32_t person) {
    db_->ExecArgs("insert into programs values ( ? , ? , ? , ? , ? , ? , '' , '' , '' , ? , ? , ? , ? )",
                  {id, channel, key, start, end, title, type, title, LowerSearchText(title), schedule});
    // The outer spaces let "% news %" match the first and last words too.
    db_->ExecArgs("insert into program_words values ( ? , ? )", {id, " " + words + " "});
    if (genre) db_->ExecArgs("insert into program_genres values ( ? , ? , 1 )", {id, genre});
    if (person) db_->ExecArgs("insert into program_people values ( ? , ? , 1 , 1 )", {id, person});
  }

  static std::vector<int32_t> ProgramIds(ITVProgramList* list) {
    std::vector<int32_t> ids;
    // A null list reads as -1, so it cannot pass for an empty one.
    if (!list) return {-1};
    int32_t count = 0;
    list->get_Count(&count);
    for (int32_t i = 0; i < count; ++i) {
      solvan::com::ComPtr<ITVProgram> p;
      list->get_Items(i, p.put());
      int32_t id = 0;
      p->get_ID(&id);
      ids.push_back(id);
    }
    return ids;
  }

  DATE At(int day, int hour, int minute) const { return solvan::oleauto::DateFromParts(2026, 12, day, hour, minute); }

  // Declared before clock_, so the zone is UTC by the time the clock's moment is worked out.
  ZoneScope zone_{"UTC"};
  ScopedFixedClock clock_{solvan::oleauto::DateToUnixUtc(solvan::oleauto::DateFromParts(2026, 12, 14, 20, 15))};
  solvan::com::ComPtr<ITVListings> listings_;
};

}  // namespace solvan::tv::testing
