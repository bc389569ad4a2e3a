// Filing recordings in a real media library, read back with Debian's sqlite3
// on the section file.
#include <filesystem>
#include <map>

#include "foundation/objects/item.h"
#include "tv/engine/filing/recording_library.h"
#include "tv/engine/filing/tests/filing_fixture.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using solvan::tv::TFilingContext;

namespace {

// Files recordings through FileRecording and then queries the section's database file, so the
// checks see what was really stored and not just what the library's objects answer.
class LibraryFilingTest : public solvan::tv::testing::FilingTest {
 protected:
  TFilingContext Context() {
    TFilingContext c;
    c.Logger = logger_.get();
    c.Library = &FilingTest::Library;
    // Looks the name up at each call, so a translation set by a test before filing takes effect. A
    // name without one comes back unchanged, as five of the six do in the first test.
    c.Translate = [this](const std::string& text) {
      auto it = translations_.find(text);
      return it == translations_.end() ? text : it->second;
    };
    c.Folders = solvan::tv::TRecordingFolders({rec_});
    return c;
  }

  // Files a recording reported at path; the item holds the title and a tag.
  void File(const std::string& path, TFilingContext* context = nullptr) {
    ComPtr<TDictionary> message = TDictionary::CreateCounted();
    OleCheck(message->put_Values(Variant("program-filename"), Variant(path)));
    OleCheck(message->put_Values(Variant("schedule-id"), Variant(4)));
    // Works on a copy, or on a fresh context when none is given, so no state passes from one
    // filing to the next except through the section itself.
    TFilingContext c = context ? *context : Context();
    solvan::tv::FileRecording(c, "\"News\" : described", message.get(), [&] {
      ComPtr<ISolvanItem> item(TDictionary::CreateCounted());
      OleCheck(item->put_Values(Variant("title"), Variant(std::string("ÄBC News"))));
      OleCheck(item->put_Values(Variant("keep_until"), Variant(0)));
      OleCheck(item->put_Values(Variant("watched"), Variant(false)));
      return item;
    });
  }

  // What sqlite3 prints for the query on the section file.
  std::string OnSection(const std::string& sql) {
    std::string name;
    OleCheck(Section()->get_FileName(&name));
    const std::string saved = file_;
    // Sqlite3 works on the database named by file_, so the member points to the section file for
    // one query and is then put back for the base fixture.
    file_ = name;
    const std::string out = Sqlite3(sql);
    file_ = saved;
    return out;
  }

  // The join gives one row per step, and ordering by step id after view order shows the steps as
  // they were added. The coalesce prints a dash for a view whose filter was never set, which tells
  // it apart from an empty filter.
  static constexpr const char* kViews =
      "select v.view_order , v.view_name , coalesce( v.view_filter , '-' ) , s.group_tag , s.mode , s.sort_tag , "
      "s.sort_asc , s.sort_type from views v join view_steps s on s.view_id = v.view_id order by v.view_order , "
      "s.view_step_id";
  std::map<std::string, std::string> translations_;
};

TEST_F(LibraryFilingTest, TheFirstFilingMakesTheSixViewsAndTheEntry) {
  // Translating one name shows that views are created under the translated text, while the rest
  // keep their own.
  translations_["New programs"] = "Neue Sendungen";
  const std::string path = MakeFile(rec_ + "ÄBC News.ts");
  File(path);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"ADD : Adding recording to media library", "ADD : Creating initial views",
                                               "ADD : Add recording : \"News\" : described",
                                               "ADDED : Add recording : finished"}));
  // Each view in order with its steps: the grouping step of views 3 to 6
  // (other settings at the library's defaults), then the list of recordings.
  const std::string views = OnSection(kViews);
  // Ten rows: one each for views 1 and 2, which have only the list step, and two each for the four
  // grouped views.
  EXPECT_EQ(views,
            "1|Neue Sendungen|{watched}=\"False\"||tv|Date|no|date\n"
            "2|All programs|-||tv|Date|no|date\n"
            "3|By date recorded|-|day|dates||no|date\n"
            "3|By date recorded|-||tv|Date|no|date\n"
            "4|By folder|-|folder|||yes|\n"
            "4|By folder|-||tv|Date|no|date\n"
            "5|By title|-|sort title|||yes|\n"
            "5|By title|-||tv|Date|no|date\n"
            "6|By genre|-|genre|||yes|\n"
            "6|By genre|-||tv|Date|no|date\n");
  // {watched}="False" has 17 characters, so the quotes are stored once and without backslashes.
  EXPECT_EQ(OnSection("select length( view_filter ) from views where view_order = ( select min( view_order ) from "
                      "views )"),
            "17\n");
  // The entry: named by the title, at the reported path, with its tags.
  EXPECT_EQ(OnSection("select item_name , item_location , item_ext_id from items"),
            "ÄBC News|" + path + "|" + solvan::tv::RecordingExternalID(path) + "\n");
  // The two bytes of Ä pass through unchanged while B, C and N are lowered.
  EXPECT_EQ(solvan::tv::RecordingExternalID("/rec/ÄBC News.ts"), "/rec/Äbc news.ts");
  ComPtr<ISLItemList> found;
  // The item held a boolean false; finding it by the text "False" shows that the tag was copied
  // and saved in the form the filter of the first view compares with.
  OleCheck(Section()->SearchTag("watched", "False", found.put()));
  int32_t n = 0;
  OleCheck(found->get_Count(&n));
  EXPECT_EQ(n, 1);

  // The second filing adds an entry and no views.
  lines_.Clear();
  File(MakeFile(rec_ + "Second.ts"));
  EXPECT_FALSE(Logged("ADD : Creating initial views"));
  EXPECT_EQ(OnSection(kViews), views);
  EXPECT_EQ(OnSection("select count(*) from items"), "2\n");
}

TEST_F(LibraryFilingTest, ViewsComeBackOnlyWhenAllWereDeleted) {
  File(MakeFile(rec_ + "a.ts"));
  ComPtr<ISLSection> section = Section();
  ComPtr<ISLView> view;
  OleCheck(section->get_Views(0, view.put()));
  // Leaves five views. The next filing must not add the missing one, since views are created only
  // at a count of zero; this way a view the user deleted stays deleted.
  OleCheck(section->DeleteView(view.get()));
  File(MakeFile(rec_ + "b.ts"));
  EXPECT_EQ(OnSection("select count(*) from views"), "5\n");
  OleCheck(Section()->DeleteAllViews());
  File(MakeFile(rec_ + "c.ts"));
  EXPECT_EQ(OnSection("select group_concat( view_name , ',' ) from ( select view_name from views order by view_order )"),
            "New programs,All programs,By date recorded,By folder,By title,By genre\n");
}

TEST_F(LibraryFilingTest, ARefusedPathOrNoLibraryFilesNothing) {
  // A path plainly outside, one that begins with the recording folder but leaves it through "..",
  // and an empty one. The second would pass a simple prefix comparison.
  for (const std::string& path : {folder_ + "elsewhere/x.ts", rec_ + "../elsewhere/x.ts", std::string()}) {
    lines_.Clear();
    File(path);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"ADD : Adding recording to media library",
                                                 "BAD : Add recording : \"" + path +
                                                     "\" is not in a recording folder, the recording is not filed"}));
  }
  TFilingContext none = Context();
  // The path used with this context is acceptable, so filing gets past the folder check and stops
  // at the library.
  none.Library = [] { return ComPtr<ISolvanLibrary>(); };
  lines_.Clear();
  File(rec_ + "y.ts", &none);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"ADD : Adding recording to media library",
                                               "BAD : Add recording : failed to add recording to media library : "
                                               "Unable to open media library section"}));
  // Opens without creating, so a null result proves that no refused filing made the section. It
  // has to come before Locations, which creates the section when it is absent.
  EXPECT_FALSE(Section(false));
  EXPECT_TRUE(Locations().empty());
}

}  // namespace
