// Titles of queued items from a real media library served by SolvanLibrary.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/objects/item.h"
#include "platform/ui/clock.h"
#include "players/video/window/tests/library_fixture.h"
#include "players/video/window/video_form.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;
using solvan::oleauto::Variant;

namespace {

// A title is looked up by section plus external id or id. A missing section, or one with a folder
// part, gives the last part of the "file" value instead, so the title shows whether a section was
// used.
TEST(VideoItemTitle, FromTheLibraryAndNeverFromAPathAsSection) {
  solvan::testing::VideoLibrary fixture;
  const std::string library_folder = fixture.Folder();
  {
    auto library = fixture.Library();
    ComPtr<ISLSection> videos;
    OleCheck(library->OpenSection("Videos", VARIANT_TRUE, videos.put()));
    ComPtr<ISLItem> film;
    OleCheck(videos->AddItem("My Film", "/v/a.mp4", film.put()));
    OleCheck(film->put_ExternalID("ext-1"));
    int32_t id = 0;
    OleCheck(film->get_ID(&id));
    // Beside the library folder: a section name with a folder part would reach it.
    std::string file_name;
    OleCheck(videos->get_FileName(&file_name));
    // The folder ends in "/", so the first parent_path only drops that slash: "/t/library/"
    // becomes "/t/library", then "/t". The copy lands at "/t/Videos.mlf", where "../Videos" would
    // lead.
    const std::string outside = std::filesystem::path(library_folder).parent_path().parent_path().string() + "/Videos.mlf";
    std::filesystem::copy_file(file_name, outside);

    solvan::ui::ManualClock clock;
    solvan::ui::ScopedClock scoped(clock);
    TVideoForm form;
    form.SolvanLibrary = library;
    // The copy holds the same item under the same id, so a section that reached it would give "My
    // Film" and fail an "a.mp4" case. The last case is the copy's absolute path without its ".mlf"
    // ending.
    struct Case {
      std::vector<std::pair<std::string, std::string>> values;
      std::string title;
    } cases[] = {
        {{{"section", "Videos"}, {"externalid", "ext-1"}}, "My Film"},
        {{{"section", "Videos"}, {"id", std::to_string(id)}}, "My Film"},
        {{{"section", "Missing"}, {"id", std::to_string(id)}}, "a.mp4"},
        {{{"section", "../Videos"}, {"id", std::to_string(id)}}, "a.mp4"},
        {{{"section", "x/../../Videos"}, {"id", std::to_string(id)}}, "a.mp4"},
        {{{"section", "sub\\Videos"}, {"id", std::to_string(id)}}, "a.mp4"},
        {{{"section", outside.substr(0, outside.size() - 4)}, {"id", std::to_string(id)}}, "a.mp4"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.values.front().second);
      auto item = TDictionary::CreateCounted();
      item->SetValue("file", Variant("/v/a.mp4"));
      for (const auto& [k, v] : c.values) item->SetValue(k, Variant(v));
      EXPECT_EQ(form.GetItemTitle(item.get()), c.title);
    }
    // OpenSection can make a missing section, so the "Missing" case must also leave no file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(library_folder + "Missing.mlf")) << "opened without creating";
  }
}

}  // namespace
