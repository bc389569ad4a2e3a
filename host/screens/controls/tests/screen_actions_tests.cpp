// Screen actions: loading, routing, states, and running actions and event
// items as messages.
#include <gtest/gtest.h>

#include "host/screens/controls/item_values.h"
#include "host/screens/controls/pages_control.h"
#include "host/screens/controls/theme_access.h"
#include "testing/controls_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;

using namespace ctltest;
using Strings = std::vector<std::string>;

namespace {

// The tests rely on the details of this markup: "zoom" is defined twice, "empty" has no state,
// three actions list OK in differing letter case, and the menu names one action that is dropped
// and one that the row list already holds. Changing an entry shifts the counts and orders expected
// below.
const char* const kScreen = R"(<screen>
  <actions>
    <action name="play" command="PLAY, ok" auto="true">
      <state name="a" caption="Play"/><state name="b" caption="Pause"/><state name="c" caption="close"/>
    </action>
    <action name="zoom" command="OK" global="true"><state name="z"/></action>
    <action name="apply" command="OK" global="true"><state name="x" value="{x}"/></action>
    <action name="hidden" command="MENU" global="true" visible="false"><state name="h"/></action>
    <action name="empty" command="BACK" global="true"/>
    <action name="zoom" command="ZOOM" global="true"><state name="later"/></action>
    <action name="one"><state name="s"/></action>
    <action name="two"><state name="s"/></action>
    <action name="three"><state name="s"/></action>
  </actions>
  <action_list name="row" actions="one, two three"/>
  <menu list="row" non_global="*" use_images="false"><action name="play"/><action name="empty"/><action name="one"/></menu>
</screen>)";

class ScreenActions : public ControlsTest {
 protected:
  // The actions are loaded first because the list and the menu refer to them by name, and unknown
  // names are skipped. The member xml is declared ahead of screen, so it is parsed before this
  // body runs and outlives the screen and its controls.
  ScreenActions() : xml(kScreen) {
    screen.actions.LoadActions(nullptr, xml.Child("actions"));
    screen.actions.LoadActionList(xml.Child("action_list"));
    control = screen.Add<TBaseControl>(nullptr, {0, 0, 10, 10});
    control->SetActions(xml.Child("menu"));
  }
  // Drains the queue and expects exactly one action message in it, so call it after each run;
  // messages left from an earlier run would fail the check. The empty test is needed because
  // EXPECT_EQ does not stop the function, and last[0] would then be out of range.
  std::string StateOfLastAction() {
    Strings posted = screen.TakePosted();
    EXPECT_EQ(posted, Strings{"action>5"});
    return posted.empty() ? "" : Text(screen.last[0].get(), "state");
  }
  TXml xml;
  TTestScreen screen;
  TBaseControl* control;
};

}  // namespace

TEST_F(ScreenActions, LoadingKeepsTheFirstDefinitionAndDropsActionsWithoutStates) {
  // Nine action elements, less "empty" without states and the second "zoom", leave seven.
  EXPECT_EQ(screen.actions.Count(), 7);
  EXPECT_EQ(screen.actions.FindByName("empty"), nullptr);
  EXPECT_EQ(screen.actions.FindByCommand("back"), nullptr);
  TScreenAction* zoom = screen.actions.FindByName("ZOOM");
  ASSERT_NE(zoom, nullptr);
  // The later "zoom" is dropped whole: neither its state "later" nor its command ZOOM is merged
  // into the first definition.
  EXPECT_EQ(zoom->GetCurrentStateName(), "z");
  EXPECT_FALSE(zoom->HandlesCommand("zoom"));
  // The list first, then the element's own action children; unknown and repeated names skipped.
  ASSERT_EQ(control->Actions->Count(), 4);
  // The row list gives three names. Of the menu's own children, "empty" was never loaded and "one"
  // is already listed, so just "play" is added, making four.
  const Strings expected{"one", "two", "three", "play"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(control->Actions->GetAction(i)->ActionName, expected[size_t(i)]);
  // The menu sets use_images to false and says nothing of use_captions, which therefore keeps its
  // default of true.
  EXPECT_FALSE(control->Actions->UseImages);
  EXPECT_TRUE(control->Actions->UseCaptions);
}

// "zoom" stands before "apply" in the markup, so getting "apply" for OK shows that name order
// decides and not load order. "play" lists ok as well, but it is not global and so does not
// compete.
TEST_F(ScreenActions, CommandRouting) {
  // Two global actions list "OK": the first in name order answers.
  EXPECT_EQ(screen.actions.FindByCommand("ok")->ActionName, "apply");
  // An invisible action answers no command; a non-global one is no screen action.
  EXPECT_EQ(screen.actions.FindByCommand("MENU"), nullptr);
  EXPECT_EQ(screen.actions.FindByCommand("play"), nullptr);
  // The control's own list finds non-global actions too.
  EXPECT_EQ(control->Actions->FindByCommand("Play")->ActionName, "play");
  // "*" in non_global: the control takes every command before the screen.
  EXPECT_TRUE(control->Actions->HandlesCommandItself("OK"));
  // A list that was never loaded from an element has no non_global entry, so it claims no command
  // ahead of the screen.
  TControlActions plain;
  EXPECT_FALSE(plain.HandlesCommandItself("OK"));
}

TEST_F(ScreenActions, InsertActionCountsNegativePositionsFromTheEnd) {
  TControlActions list;
  // Position 99 is past the end and simply appends, which gives one, two, three.
  for (const char* name : {"one", "two", "three"}) list.InsertAction(&screen.actions, 99, name);
  // With three entries, -1 means index 2, so "zoom" lands before "three" and not after it.
  list.InsertAction(&screen.actions, -1, "zoom");
  list.InsertAction(&screen.actions, 0, "two");      // already listed
  list.InsertAction(&screen.actions, 0, "missing");  // not a screen action
  // Four entries less 10 would be -6, which is held at 0, so "apply" goes to the front.
  list.InsertAction(&screen.actions, -10, "apply");
  Strings names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.GetAction(i)->ActionName);
  EXPECT_EQ(names, (Strings{"apply", "one", "two", "zoom", "three"}));
}

TEST_F(ScreenActions, AutoActionsCycleTheirStatesAndACloseCaptionReadsBack) {
  TScreenAction* play = screen.actions.FindByName("play");
  Strings states;
  // The state advances before the message is built: starting at a, the first run already reports
  // b. The fourth run has wrapped past c and a and reports b again.
  for (int i = 0; i < 4; ++i) {
    screen.RunAction(play);
    states.push_back(StateOfLastAction());
  }
  EXPECT_EQ(states, (Strings{"b", "c", "a", "b"}));
  // State b is current after the loop. "C" matches c without regard to case and returns true;
  // asking for c again changes nothing and returns false, as does an unknown name, which leaves c
  // in place.
  EXPECT_TRUE(play->SetCurrentState("C"));
  EXPECT_FALSE(play->SetCurrentState("c"));
  EXPECT_FALSE(play->SetCurrentState("nowhere"));
  // The markup gives state c the caption "close", yet ItemText must return "Back" for it.
  EXPECT_EQ(solvan::controls::ItemText(play->GetCurrentState().get(), "caption"), "Back");

  // "zoom" has no auto attribute and a single state, so running it sends the same state each time
  // and the index stays 0.
  TScreenAction* zoom = screen.actions.FindByName("zoom");
  for (int i = 0; i < 2; ++i) {
    screen.RunAction(zoom);
    EXPECT_EQ(StateOfLastAction(), "z");
  }
  EXPECT_EQ(zoom->CurrentState, 0);
}

TEST_F(ScreenActions, AddActionCopiesStatesAndKeepsTakenNames) {
  auto item = TDictionary::CreateCounted();
  item->SetValue("name", Variant("added"));
  item->SetValue("command", Variant("red"));
  // Needed for the FindByCommand check below, since the screen's lookup passes over non-global
  // actions.
  item->SetValue("global", Variant("true"));
  auto states = TSolvanItemList::Create();
  // The state list is still empty here, so the action must be refused just as a loaded one without
  // states is.
  screen.actions.AddAction(item.get(), states.get());
  EXPECT_EQ(screen.actions.FindByName("added"), nullptr);
  ComPtr<ISolvanItem> state = states->AddNewItem();
  OleCheck(state->put_Values(Variant("name"), Variant("on")));
  screen.actions.AddAction(item.get(), states.get());
  // Renames the caller's state after the action was added. If the action shared the item instead
  // of copying it, the state name read below would be "changed".
  OleCheck(state->put_Values(Variant("name"), Variant("changed")));
  ASSERT_NE(screen.actions.FindByCommand("RED"), nullptr);
  EXPECT_EQ(screen.actions.FindByName("added")->GetCurrentStateName(), "on");
  // Reuses the same item under a name already taken; the existing "zoom" must survive with its own
  // state z.
  item->SetValue("name", Variant("zoom"));
  screen.actions.AddAction(item.get(), states.get());
  EXPECT_EQ(screen.actions.FindByName("zoom")->GetCurrentStateName(), "z");
}

namespace {

// One row of the table below. An empty posted list means nothing may be sent, and an empty first
// string in carried means no value is checked.
struct RunCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> values;
  Strings posted;                  // subject>target
  std::pair<const char*, const char*> carried;  // a value the message carries
  // The handle the message must name as its source: the screen's for most rows, the owner's when a
  // module is closed.
  int32_t source_handle;
};

}  // namespace

TEST_F(ScreenActions, RunningItemsSendTheirMessages) {
  // Fills the {x} placeholders in the rows, so "{x}" has to arrive in the message as "42".
  screen.data->SetValue("x", Variant("42"));
  // The number after '>' is the target, with 0 for everyone, 5 for a plain action and 7 for the
  // screen. Standard names are mapped on the way: "music.play-cd" gains the prefix
  // "standard-action.", "module.close" becomes "plugin.close", and "system.home" keeps its name.
  const RunCase cases[] = {
      {"standard action", {{"standard", "music.play-cd"}, {"disc", "{x}"}},
       {"standard-action.music.play-cd>0"}, {"disc", "42"}, int32_t(kScreenHandle)},
      {"module close", {{"standard", "module.close"}}, {"plugin.close>1"}, {"", ""}, int32_t(kOwnerHandle)},
      {"home", {{"standard", "system.home"}}, {"system.home>1"}, {"", ""}, int32_t(kScreenHandle)},
      {"message to everyone", {{"message", "music.next"}, {"track", "{x}"}}, {"music.next>0"}, {"track", "42"},
       int32_t(kScreenHandle)},
      {"message to the screen", {{"message", "screen.refocus"}, {"to-screen", ""}}, {"screen.refocus>7"},
       {"", ""}, int32_t(kScreenHandle)},
      {"plain item", {{"action", "go"}, {"state", "on"}}, {"action>5"}, {"state", "on"}, int32_t(kScreenHandle)},
      {"control message to no control", {{"message", "control.visible"}, {"control", "nobody"}}, {}, {"", ""}, 0},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = TDictionary::CreateCounted();
    for (const auto& [name, value] : c.values) item->SetValue(name, Variant(value));
    screen.RunActionItem(item.get());
    EXPECT_EQ(screen.TakePosted(), c.posted);
    // The row addressed to a control that does not exist posts nothing, so there is no message to
    // look into.
    if (screen.last.empty()) continue;
    ISolvanMessage* m = screen.last[0].get();
    int32_t source = 0;
    OleCheck(m->get_SourceHandle(&source));
    EXPECT_EQ(source, c.source_handle);
    std::string source_name;
    OleCheck(m->get_SourceName(&source_name));
    EXPECT_EQ(source_name, "screen.test");
    if (*c.carried.first != '\0') {
      EXPECT_EQ(Text(m, c.carried.first), c.carried.second);
    }
    // The "message" key chooses the subject and must not travel on as a value of the message.
    EXPECT_EQ(Text(m, "message"), "");
    EXPECT_EQ(Text(m, "to-screen"), "");
  }
}

TEST_F(ScreenActions, AnEventThatSetsAPageSwitchesItWithNothingOnTheBus) {
  auto* pages = screen.Add<TPagesControl>(nullptr, {0, 0, 100, 100}, Props({{"name", "pages"}}));
  pages->SetName("pages");
  for (const char* name : {"p1", "p2"}) pages->AddPage(name, screen.Add<TCellsControl>(pages));
  // Adding p1 already posted a show event; it is drained here so that the final check sees just
  // the switch to p2.
  screen.TakePosted();
  auto item = TDictionary::CreateCounted();
  item->SetValue("message", Variant("control.set-page"));
  item->SetValue("control", Variant("PAGES"));
  item->SetValue("page", Variant("{target}"));
  // Set after the item was filled, which shows that {target} is resolved when the event runs and
  // not when the item is made.
  screen.data->SetValue("target", Variant("p2"));
  screen.events["on-show"] = {ComPtr<ISolvanItem>(item.get())};
  screen.RunEvent("on-show");
  // No items are registered for this event, so running it must add neither a message nor a debug
  // line.
  screen.RunEvent("on-close");
  EXPECT_EQ(pages->CurrentPage, "p2");
  // Only the pages control's own events reach the owner.
  EXPECT_EQ(screen.TakePosted(), (Strings{"control.pages.hide>5", "control.pages.show>5"}));
  // The control was found although its name is "pages"; the debug line repeats the name as the
  // item spelled it.
  EXPECT_EQ(screen.debug, Strings{"Sending message to control: PAGES, Command = control.set-page"});
}

TEST_F(ScreenActions, AStateChangeTellsTheControlsListingTheAction) {
  // Records the names it is told about, so the test can check both who is notified and how often.
  struct TListener : TBaseControl {
    using TBaseControl::TBaseControl;
    void ActionStateChanged(const std::string& name) override { heard.push_back(name); }
    Strings heard;
  };
  auto* listener = screen.Add<TListener>();
  listener->SetActions(xml.Child("menu"));
  screen.RunAction(screen.actions.FindByName("play"));
  screen.RunAction(screen.actions.FindByName("zoom"));
  // A null action must be accepted quietly. "zoom" is not in the listener's menu either, so the
  // one notice is for "play" moving from a to b.
  screen.RunAction(nullptr);
  EXPECT_EQ(listener->heard, Strings{"play"});
}

TEST(ElementAttribute, ReadsWhatTheParserGivesForEveryFormOfValue) {
  // A document type brings an entity (kept as a node inside the attribute)
  // and a default for an attribute the element leaves out.
  TXml xml("<!DOCTYPE e [<!ENTITY ent \"v\"><!ATTLIST e given CDATA \"dflt\">]>"
           "<e plain=\"a b\" joined=\"p&ent;q\" amp=\"&amp;x\" empty=\"\" Case=\"c\"/>");
  // Has no document type, so a missing attribute cannot have a default: "given" is "" here but
  // "dflt" in the other document.
  TXml bare("<e plain=\"x\"/>");
  // The "case" row expects "" because XML names are case-sensitive and the element has "Case".
  struct Case {
    const TXml* xml;
    const char* name;
    const char* expected;
  } const cases[] = {
      {&xml, "plain", "a b"}, {&xml, "joined", "pvq"}, {&xml, "amp", "&x"},  {&xml, "empty", ""},
      {&xml, "given", "dflt"}, {&xml, "case", ""},     {&xml, "none", ""},  {&bare, "plain", "x"},
      {&bare, "given", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser's own answer is held against the same expected text, so the table also proves
    // that ElementAttribute agrees with xmlGetProp. A null result counts as "".
    xmlChar* parsed = xmlGetProp(c.xml->Root(), BAD_CAST c.name);
    EXPECT_EQ(solvan::controls::ElementAttribute(c.xml->Root(), c.name), c.expected);
    EXPECT_EQ(parsed != nullptr ? reinterpret_cast<const char*>(parsed) : "", std::string(c.expected));
    xmlFree(parsed);
  }
  EXPECT_EQ(solvan::controls::ElementAttribute(nullptr, "plain"), "");
}
