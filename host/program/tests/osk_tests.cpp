// The on-screen keyboard built-in with the default theme's "keyboard-bi":
// typing with the remote, the password display, "required", Back, the
// answers, and no trace of a password in the debug log.
#include "host/program/tests/screen_builtins_env.h"
#include "host/controls/label/label_control.h"
#include "host/runtime/builtins/keyboard_builtin.h"
#include "interfaces/menu.h"
#include "interfaces/screen_controls.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::bus::SecretEntryOpen;

using namespace builtintest;

namespace {

// The fixture adds the on-screen keyboard to the base environment. The tests compare two views of
// the same entry: Text() of the built-in holds what was really typed, while Label() is what the
// screen displays.
class OskTest : public ScreenBuiltinTest {
 protected:
  void SetUp() override {
    ScreenBuiltinTest::SetUp();
    osk = AddBuiltin<TOSKBI>();
  }
  // For a password this gives one star for each character, so "abc" reads as "***".
  std::string Label() {
    ComPtr<ISolvanControl> control;
    OleCheck(osk->Screen()->get_Controls("text", control.put()));
    std::string caption;
    OleCheck(control.As<ISolvanLabel>()->get_Caption(&caption));
    return caption;
  }
  // Hidden buttons are not counted: the result is 1 while OK is hidden and 2 once it shows.
  int32_t ButtonCount() {
    ComPtr<ISolvanControl> control;
    OleCheck(osk->Screen()->get_Controls("buttons", control.put()));
    int32_t count = 0;
    OleCheck(control.As<ISolvanMenu>()->get_Count(&count));
    return count;
  }
  TOSKBI* osk = nullptr;
};

// From the keys' first row: two rows down is "q" of the full layout, and
// DOWN from the last row reaches the buttons, OK first.
constexpr std::initializer_list<const char*> kTypeQ = {"DOWN", "DOWN", "SELECT"};
// Continues from the row where kTypeQ ends. That is the third of five rows, so two DOWNs reach the
// last row and the third reaches the buttons.
constexpr std::initializer_list<const char*> kToButtons = {"DOWN", "DOWN", "DOWN"};
// The same way from the first row: four DOWNs to the last row and one more to the buttons.
constexpr std::initializer_list<const char*> kFirstRowToButtons = {"DOWN", "DOWN", "DOWN", "DOWN", "DOWN"};

TEST_F(OskTest, APasswordShowsStarsAndComesBackOnlyToItsRequester) {
  Request(asker, "osk.show", {{"text", Variant("abc")}, {"password", Variant(true)}, {"id", Variant("k1")}});
  ASSERT_NE(osk->Screen(), nullptr) << ::testing::PrintToString(logs.Main());
  EXPECT_TRUE(Shown(osk->Screen()));
  EXPECT_EQ(Label(), "***");
  EXPECT_EQ(FocusedName(), "keyboard");
  // The text stays out of the screen's data.
  EXPECT_FALSE(Record(osk->Screen())->Data->HasName("text"));
  Commands(kTypeQ);
  // The built-in has the real text, while the label checked next shows only its length.
  EXPECT_EQ(osk->Text(), "abcq");
  EXPECT_EQ(Label(), "****");
  Commands(kToButtons);
  EXPECT_EQ(FocusedName(), "buttons");
  Commands({"SELECT"});
  const std::vector<TAnswer> got = AnswersTo(asker, "osk.");
  // Counted over the whole "osk." prefix, so the requester received nothing besides the one
  // "osk.ok".
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got.back().subject, "osk.ok");
  EXPECT_TRUE(got.back().Has("text=abcq"));
  EXPECT_TRUE(got.back().Has("id=k1"));
  EXPECT_TRUE(AnswersTo(bystander, "osk.ok").empty());
  EXPECT_EQ(osk->Screen(), nullptr);

  const std::vector<std::string> debug = logs.Debug();
  // An empty debug log would let the loop below pass without checking a line.
  ASSERT_FALSE(debug.empty());
  bool answered = false;
  for (const std::string& line : debug) {
    // Searching for "abc" also finds the final text "abcq".
    EXPECT_EQ(line.find("abc"), std::string::npos) << line;
    // Requires that the answer itself was logged, which shows that the password was left out of a
    // line that does exist.
    answered = answered || line.find("RECEIVE : osk.ok") != std::string::npos;
  }
  EXPECT_TRUE(answered);
  // Once the answer is given, the bus must no longer count a secret entry as open.
  EXPECT_FALSE(SecretEntryOpen());
}

TEST_F(OskTest, APlainTextShowsItselfAndTheRequestComesBack) {
  Request(asker, "osk.show", {{"text", Variant("Bach")}, {"id", Variant("search")}});
  EXPECT_EQ(Label(), "Bach");
  // Unlike a password, a plain text does go into the screen's data.
  EXPECT_EQ(ItemText(Record(osk->Screen())->Data.get(), "text"), "Bach");
  Commands(kTypeQ);
  EXPECT_EQ(Label(), "Bachq");
  Commands(kToButtons);
  Commands({"SELECT"});
  const std::vector<TAnswer> got = AnswersTo(asker, "osk.ok");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Has("text=Bachq"));
  EXPECT_TRUE(got[0].Has("id=search"));
}

// Braces in the typed text are no placeholders, though the request's values
// are in the screen's data.
TEST_F(OskTest, TypedBracesShowAsTheyAre) {
  // The request also carries a "title", so a label that expanded placeholders would show "Search"
  // here.
  Request(asker, "osk.show", {{"text", Variant("{title}")}, {"title", Variant("Search")}});
  // ShownText is asked of the label class itself, hence the cast; it yields null if the control is
  // missing or of another class.
  auto* label = dynamic_cast<TLabelControl*>(Record(osk->Screen())->FindControl("text"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->ShownText(), "{title}");
  Commands(kTypeQ);
  EXPECT_EQ(label->ShownText(), "{title}q");
}

// When both values are given, "caption" wins over "title"; with neither the prompt is empty.
TEST_F(OskTest, ThePromptComesFromCaptionOrTitle) {
  const struct {
    std::vector<std::pair<const char*, const char*>> values;
    const char* prompt;
  } cases[] = {
      {{{"caption", "Name"}}, "Name"},
      {{{"title", "Password"}}, "Password"},
      {{{"caption", "Name"}, {"title", "Other"}}, "Name"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // A case's values are a list known only at run time, so the message is built by hand and
    // filled one value at a time.
    ComPtr<ISolvanMessage> m = TSolvanMessage::New(queue->Sender(), false, "osk.show", asker->Name(), asker->Handle());
    for (const auto& [name, value] : c.values) OleCheck(m->put_Values(Variant(std::string(name)), Variant(value)));
    OleCheck(m->Send());
    queue->Deliver();
    auto* prompt = dynamic_cast<TLabelControl*>(Record(osk->Screen())->FindControl("prompt"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->ShownText(), c.prompt);
    // Closes the keyboard so that the next case does not start on an open one.
    Request(asker, "osk.close", {});
  }
}

// A password typed on the hardware keyboard reaches the keyboard screen and
// comes back in the answer, and in no other message.
TEST_F(OskTest, AHardwareKeyboardPasswordReachesNoOtherPlugIn) {
  AddBuiltin<TKeyboardBuiltin>();
  // Subscribes the bystander to every subject, so that a key message sent to the plug-ins would
  // show up among its answers.
  bystander->SubjectMasks().Add("*");
  Request(asker, "osk.show", {{"password", Variant(true)}});
  ASSERT_EQ(FocusedName(), "keyboard");
  // Each key is sent with its character code and its text, as a hardware keyboard would type "s3".
  for (const char* c : {"s", "3"}) engine.MainWindow()->SendKey(uint32_t(c[0]), 0, c);
  queue->Deliver();
  EXPECT_EQ(osk->Text(), "s3");
  engine.MainWindow()->SendKey(0xff1b);  // Escape still reaches the plug-ins
  queue->Deliver();
  // Hardware typing does not move the focus among the on-screen keys, so the way down still starts
  // at the first row.
  Commands(kFirstRowToButtons);
  Commands({"SELECT"});
  const std::vector<TAnswer> got = AnswersTo(asker, "osk.ok");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].Has("text=s3"));
  bool escape = false;
  for (const auto& [who, a] : answers) {
    if (who != bystander->Name()) continue;
    escape = escape || a.Has("key=ESCAPE");
    for (const std::string& v : a.values) {
      EXPECT_EQ(v.find("s3"), std::string::npos) << a.subject << " " << v;
      // A single key would be named in upper case, which the search for "s3" cannot find, so each
      // typed key is checked by its own name.
      EXPECT_NE(v, "key=S") << a.subject;
      EXPECT_NE(v, "key=3") << a.subject;
    }
  }
  // Proves that the bystander does receive key messages, without which the checks in the loop
  // would mean nothing.
  EXPECT_TRUE(escape);
}

TEST_F(OskTest, RequiredHidesOkWhileEmptyAndBackOnEmptyMovesTheFocus) {
  Request(asker, "osk.show", {{"required", Variant(true)}});
  ComPtr<ISolvanScreen> screen(osk->Screen());
  ASSERT_NE(screen, nullptr);
  // Starts as true, so that the first check fails unless the call really writes false.
  VARIANT_BOOL visible = VARIANT_TRUE;
  OleCheck(screen->get_ActionVisible("ok", &visible));
  EXPECT_FALSE(visible);
  EXPECT_EQ(ButtonCount(), 1);
  // The first character brings OK back, and the button count rises with it.
  Commands(kTypeQ);
  OleCheck(screen->get_ActionVisible("ok", &visible));
  EXPECT_TRUE(visible);
  EXPECT_EQ(ButtonCount(), 2);
  // Back with a text: the keyboard keeps the focus and nothing is answered.
  Commands({"BACK"});
  EXPECT_EQ(FocusedName(), "keyboard");
  // "clr" in the first row empties the text; Back then leaves the keys.
  Commands({"UP", "UP", "SELECT"});
  EXPECT_EQ(osk->Text(), "");
  OleCheck(screen->get_ActionVisible("ok", &visible));
  EXPECT_FALSE(visible);
  // The same key now acts differently: with the text empty, Back moves the focus to the buttons
  // instead of leaving it on the keys.
  Commands({"BACK"});
  EXPECT_EQ(FocusedName(), "buttons");
  // Neither Back nor clearing the text may have answered the requester; the keyboard is still
  // open.
  EXPECT_TRUE(AnswersTo(asker, "osk.").empty());
  EXPECT_TRUE(Shown(screen.get()));
}

TEST_F(OskTest, ExitCancelsAndCloseAnswersNothing) {
  Request(asker, "osk.show", {{"text", Variant("x")}});
  ComPtr<ISolvanScreen> screen(osk->Screen());
  Commands(kFirstRowToButtons);
  // OK is the first button, so RIGHT moves to the one that cancels.
  Commands({"RIGHT", "SELECT"});
  std::vector<TAnswer> got = AnswersTo(asker, "osk.cancel");
  ASSERT_EQ(got.size(), 1u);
  // A cancel carries no values, so the text "x" is not handed back.
  EXPECT_TRUE(got[0].values.empty());
  EXPECT_FALSE(Shown(screen.get()));

  answers.clear();
  Request(asker, "osk.show", {{"text", Variant("x")}});
  screen = osk->Screen();
  Commands(kFirstRowToButtons);
  // On the buttons Back cancels, whereas on the keys it never closed the screen in the test
  // before.
  Commands({"BACK"});
  EXPECT_EQ(AnswersTo(asker, "osk.cancel").size(), 1u);

  answers.clear();
  Request(asker, "osk.show", {{"text", Variant("x")}});
  screen = osk->Screen();
  // Another plug-in than the requester closes the keyboard, and the requester hears neither OK nor
  // cancel.
  Request(bystander, "osk.close", {});
  EXPECT_FALSE(Shown(screen.get()));
  EXPECT_EQ(osk->Screen(), nullptr);
  EXPECT_TRUE(AnswersTo(asker, "osk.ok").empty());
  EXPECT_TRUE(AnswersTo(asker, "osk.cancel").empty());
}

}  // namespace
