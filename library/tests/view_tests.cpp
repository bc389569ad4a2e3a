/*
 * Checks views and their steps from both sides: calls through the interfaces, and SQL on the same
 * file to read or change the stored rows. Views are held in a cache by the section, so a row
 * changed by SQL is seen through a new view only after the cache is flushed.
 */
#include "library/tests/library_fixture.h"

using solvan::com::ComPtr;
using solvan::objects::OleCheck;

namespace libtest {
namespace {

using ViewTest = LibraryTest;

TEST_F(ViewTest, StepsStoreTheirTextsAndWriteOnlyChanges) {
  ComPtr<ISLSection> s = Open("Music");
  ComPtr<ISLView> view;
  OleCheck(s->AddView("Artists", view.put()));
  ComPtr<ISLViewStep> step;
  OleCheck(view->AddStep("Artist", step.put()));
  std::string text = "x";
  OleCheck(step->get_Mode(&text));
  EXPECT_EQ(text, "");
  VARIANT_BOOL asc = VARIANT_FALSE;
  OleCheck(step->get_SortAscending(&asc));
  // A new step has no stored direction, and that reads as ascending.
  EXPECT_TRUE(asc);
  OleCheck(step->put_SortAscending(VARIANT_FALSE));
  OleCheck(step->put_Mode("it's \"list\""));
  OleCheck(step->put_SortType("int"));
  const std::string file = File("Music");
  EXPECT_EQ(Sqlite(file, "select group_tag, sort_asc, mode, sort_type from view_steps;"),
            "Artist|no|it's \"list\"|int\n");

  // Writing the held text writes nothing, even when the row changed meanwhile.
  Sqlite(file, "update view_steps set group_tag = 'Other';");
  OleCheck(step->put_GroupTag("Artist"));
  EXPECT_EQ(Sqlite(file, "select group_tag from view_steps;"), "Other\n");

  // A stored "No" is not "no": ascending.
  Sqlite(file, "update view_steps set sort_asc = 'No';");
  ComPtr<ISLView> loaded;
  // Without the flush, get_Views could hand back the view that still holds "Artist".
  OleCheck(s->FlushViewCache());
  OleCheck(s->get_Views(0, loaded.put()));
  ComPtr<ISLViewStep> read;
  OleCheck(loaded->get_Steps(0, read.put()));
  OleCheck(read->get_SortAscending(&asc));
  EXPECT_TRUE(asc);
  OleCheck(read->get_GroupTag(&text));
  EXPECT_EQ(text, "Other");
  ComPtr<ISLViewStep> none;
  // The view has one step, so index 1 fails; a view index past the end instead gives null with
  // success, as the next test shows.
  EXPECT_TRUE(FAILED(loaded->get_Steps(1, none.put())));

  OleCheck(s->DeleteView(loaded.get()));
  // Deleting a view takes its steps with it.
  EXPECT_EQ(Sqlite(file, "select count(*) from view_steps;"), "0\n");
}

TEST_F(ViewTest, OrderAndMoves) {
  ComPtr<ISLSection> s = Open("Music");
  int32_t count = -1;
  // Loaded while still empty, so the later count of 3 shows that AddView keeps a loaded cache up
  // to date.
  OleCheck(s->get_ViewCount(&count));  // loads the cache
  EXPECT_EQ(count, 0);
  std::vector<ComPtr<ISLView>> views(3);
  for (int i = 0; i < 3; ++i) OleCheck(s->AddView("V" + std::to_string(i + 1), views[i].put()));
  OleCheck(s->get_ViewCount(&count));
  EXPECT_EQ(count, 3);
  const std::string file = File("Music");
  EXPECT_EQ(Sqlite(file, "select view_name, view_order from views order by view_id;"), "V1|1\nV2|2\nV3|3\n");

  VARIANT_BOOL moved = VARIANT_TRUE;
  OleCheck(views[0]->MoveUp(&moved));
  EXPECT_FALSE(moved);
  OleCheck(views[2]->MoveDown(&moved));
  EXPECT_FALSE(moved);
  OleCheck(views[2]->MoveUp(&moved));
  EXPECT_TRUE(moved);
  // V3 and V2 have exchanged orders 3 and 2.
  EXPECT_EQ(Sqlite(file, "select group_concat(view_name) from (select view_name from views order by view_order);"),
            "V1,V3,V2\n");

  // Equal orders are skipped: moves compare strictly.
  Sqlite(file, "update views set view_order = 5;");
  OleCheck(views[1]->MoveUp(&moved));
  EXPECT_FALSE(moved);

  ComPtr<ISLView> none;
  OleCheck(s->get_Views(3, none.put()));
  EXPECT_FALSE(none);
  OleCheck(s->DeleteAllViews());
  OleCheck(s->get_ViewCount(&count));
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace libtest
