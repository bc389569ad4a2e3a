// The host half of the library with a real system object and a real screen
// (content_host_fixture.h): the requests, bindings into a real menu, views.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "portal/content/common/content_binding.h"
#include "portal/content/common/host_helpers.h"
#include "portal/content/common/tests/content_host_fixture.h"
#include "testing/plugin_host.h"
#include "testing/temp_folder.h"

namespace xml = solvan::portal::content::xml;
namespace xml_binding = solvan::portal::content::xml_binding;
using content_test::ComPtr;
using content_test::ContentHostTest;
using content_test::Entry;
using content_test::PluginTestHost;
using content_test::Variant;
namespace util = solvan::portal::content::util;

namespace {

// Entry keeps its pairs in order, so equality here also fails on a value sent out of place or on
// one value too many.
TEST_F(ContentHostTest, VideoRequestsCarryTheirValuesInOrderAndOnlyWhenSet) {
  // The empty beacon address and the first flag, false, leave no beacon-url and no is-asx in the
  // message, while can-pause and can-skip are sent whether true or false.
  util::play_movie(system_, "http://v/1.wmv", "", false, true, false, "Name", "Desc", "Cap");
  PluginTestHost::Message play = Sent();
  EXPECT_EQ(play.subject, "video2.play-file");
  EXPECT_EQ(play.target, 0);
  EXPECT_EQ(play.values, (Entry{{"file", "http://v/1.wmv"},
                                {"can-pause", "True"},
                                {"can-skip", "False"},
                                {"name", "Name"},
                                {"video-description", "Desc"},
                                {"permanent-caption", "Cap"}}));

  // Each flag is the reverse of the first call's, so a flag stuck at one value would show. The
  // name ends in a four-byte UTF-8 character that must arrive unchanged.
  util::enqueue_movie(system_, "http://v/2.asx", "http://b/1", true, false, true, "N \xF0\x9F\x8E\xB5", "D", "C");
  PluginTestHost::Message queued = Sent();
  EXPECT_EQ(queued.subject, "video.add-to-queue");
  EXPECT_EQ(queued.values, (Entry{{"file", "http://v/2.asx"},
                                  {"is-asx", "Yes"},
                                  {"beacon-url", "http://b/1"},
                                  {"can-pause", "False"},
                                  {"can-skip", "True"},
                                  {"name", "N \xF0\x9F\x8E\xB5"},
                                  {"video-description", "D"},
                                  {"permanent-caption", "C"}}));
}

TEST_F(ContentHostTest, QueueAndStampRequests) {
  struct Case {
    // Stored, not run: building the table sends nothing, so each request goes out right before its
    // own check.
    std::function<void()> send;
    const char* subject;
    Entry values;
  };
  const Case cases[] = {
      {[&] { util::play_queue(system_); }, "video.now-playing", {{"auto-resume", "False"}}},
      {[&] { util::clear_queue(system_); }, "video.clear-queue", {}},
      {[&] { util::stamp(system_, "2015050081"); }, "orvel-base.page-stamp", {{"space-id", "2015050081"}}},
  };
  for (const Case& c : cases) {
    c.send();
    PluginTestHost::Message m = Sent();
    EXPECT_EQ(m.subject, c.subject);
    // The subject is printed because a failure inside the loop would not otherwise tell which row
    // it came from.
    EXPECT_EQ(m.values, c.values) << c.subject;
  }
}

TEST_F(ContentHostTest, KeyboardCopiesTheScreensTitleAndIcon) {
  util::set_screen_value(Screen(), Variant("title"), Variant("Search"));
  util::set_screen_value(Screen(), Variant("icon"), Variant("search.png"));
  // A null screen must be passed over quietly. If this call reached the real screen, the request
  // below would carry "ignored" as its title.
  util::set_screen_value(nullptr, Variant("title"), Variant("ignored"));
  util::show_keyboard(system_, Screen());
  PluginTestHost::Message m = Sent();
  EXPECT_EQ(m.subject, "osk.show");
  EXPECT_EQ(m.values, (Entry{{"title", "Search"},
                             {"subtitle", "Enter Search Terms:"},
                             {"required", "True"},
                             {"firstrequest", "False"},
                             {"icon", "search.png"}}));
}

TEST_F(ContentHostTest, DialogBoxIsShownAndLogged) {
  util::dialog_box(system_, "Info Error", "The reply was not understood");
  PluginTestHost::Message m = Sent();
  EXPECT_EQ(m.subject, "dialogbox.show");
  EXPECT_EQ(m.values, (Entry{{"caption", "Info Error"}, {"description", "The reply was not understood"}}));
  std::vector<std::string> log = host_->MainLog();
  // Searched as part of a line, since the log may hold other lines and may put text of its own
  // around the message.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("The reply was not understood") != std::string::npos;
  })) << ::testing::PrintToString(log);
}

// Three result nodes, the second without the caption's element.
TEST_F(ContentHostTest, CreateItemsStopsAtTheFirstFailingValueAndKeepsWhatWasWritten) {
  ComPtr<ISolvanMenu> results = Menu("results");
  xml::document doc = xml::xml_http_request("<r><i><T>one</T></i><i/><i><T>three</T></i></r>", true);
  // The table's order is the order of writing within one item: the number goes in before the
  // caption is evaluated, so a failing caption leaves the number behind.
  const xml_binding::binding_table_t table = {
      {"ItemNum", xml_binding::counter_t{results}},
      {"caption", xml::xpath_evaluator_t{"T", xml::first_text}},
  };
  try {
    // Node 1 gives "1" and "one". Node 2 gets its number 2, then T selects nothing and first_text
    // raises, so node 3 is never reached.
    xml_binding::create_items(results.get(), table, xml::xpath_eval(doc, "/r/i"));
    ADD_FAILURE() << "nothing raised";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "xml::first");
  }
  // Nothing is rolled back: the second item stays in the menu with its number alone.
  EXPECT_EQ(Items(results.get()), (std::vector<Entry>{{{"ItemNum", "1"}, {"caption", "one"}}, {{"ItemNum", "2"}}}));

  // An empty list adds nothing; items already there count on.
  xml_binding::create_items(results.get(), table, xml::xpath_eval(doc, "/r/none"));
  EXPECT_EQ(Items(results.get()).size(), 2u);
  // The menu holds two items by now, one of them half written, so the new item is numbered 3
  // although its node is the first of this list.
  xml_binding::create_items(results.get(), table, xml::xpath_eval(doc, "/r/i[T='three']"));
  EXPECT_EQ(Items(results.get()).back(), (Entry{{"ItemNum", "3"}, {"caption", "three"}}));
}

TEST_F(ContentHostTest, MarkMenuSelectionFramesOneItemAndClearsTheRest) {
  ComPtr<ISolvanMenu> left = Menu("left");
  for (int i = 0; i < 3; ++i) {
    ComPtr<ISolvanItem> item;
    ASSERT_EQ(left->Add(item.put()), S_OK);
  }
  // Takes an item's last value as its frame, which works because these items are given no other
  // value. "(none)" tells an item that was never written from one whose frame was set to an empty
  // text.
  auto frames = [&] {
    std::vector<std::string> out;
    for (const Entry& e : Items(left.get())) out.push_back(e.empty() ? "(none)" : e.back().second);
    return out;
  };
  // With index 1 of 0 to 2, items 0 and 2 are written too: they hold an explicit empty frame, not
  // a missing one.
  util::mark_menu_selection(left.get(), 1);
  EXPECT_EQ(frames(), (std::vector<std::string>{"", "new-left-active-frame", ""}));
  // No item has index -1, so the call marks nothing and also clears the frame that item 1 still
  // has from the call above.
  util::mark_menu_selection(left.get(), -1);
  EXPECT_EQ(frames(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(ContentHostTest, NamedStateRunsItsActionsInOrderThenShows) {
  std::vector<std::string> ran;
  util::named_state_t broken;
  broken.set_value("title", "Broken");
  // The control is looked up when the action runs, not when it is added, so the failure comes from
  // broken(Screen()) below and not from this line.
  broken.add(util::control_action_t<ISolvanMenu>{"no-such-menu", [&](ISolvanMenu*) { ran.push_back("missing"); }});
  broken.add([&](ISolvanScreen*) { ran.push_back("after"); });
  try {
    broken(Screen());
    ADD_FAILURE() << "nothing raised";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-menu"), std::string::npos) << e.what();
  }
  // The failed lookup kept its own callback from running and stopped the action after it. Showing
  // comes last, so a view that fails halfway is not shown.
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(Shown());

  util::named_state_t view;
  view.set_value("title", "Results");
  view.add(util::control_action_t<ISolvanMenu>{"results", [&](ISolvanMenu* menu) {
                                                 ComPtr<ISolvanItem> item;
                                                 EXPECT_EQ(menu->Add(item.put()), S_OK);
                                                 ran.push_back("results");
                                               }});
  // Reads the title from inside an action: finding "Results" there proves that the values of
  // set_value are written before the actions run.
  view.add([&](ISolvanScreen* screen) {
    Variant title;
    ComPtr<ISolvanItem> data;
    EXPECT_EQ(screen->get_Data(data.put()), S_OK);
    EXPECT_EQ(data->get_Values(Variant("title"), &title), S_OK);
    ran.push_back(solvan::oleauto::VariantToString(title));
  });
  // A null screen runs no action and raises nothing, so the same view can still be used on a real
  // screen afterwards.
  view(nullptr);
  EXPECT_TRUE(ran.empty());
  view(Screen());
  EXPECT_EQ(ran, (std::vector<std::string>{"results", "Results"}));
  EXPECT_TRUE(Shown());
  // One item shows that the menu action ran once, for the real screen alone.
  EXPECT_EQ(Items(Menu("results").get()).size(), 1u);
}

TEST_F(ContentHostTest, GetControlRefusesAMissingControlAndTheWrongInterface) {
  EXPECT_THROW(util::get_control<ISolvanMenu>(Screen(), "absent"), std::runtime_error);
  try {
    util::get_control<ISolvanMenu>(Screen(), "title");  // a label
    ADD_FAILURE() << "nothing raised";
  } catch (const std::runtime_error& e) {
    // rfind from position 0 is a test for the beginning of the text; what follows the prefix is
    // left open.
    EXPECT_EQ(std::string(e.what()).rfind("ERROR: 0x80004002 at host_helpers.h : ", 0), 0u) << e.what();
  }
  // The same label does answer ISolvanControl, so the refusal above was due to the interface asked
  // for and not to the name.
  EXPECT_TRUE(util::get_control<ISolvanControl>(Screen(), "title"));
}

}  // namespace
