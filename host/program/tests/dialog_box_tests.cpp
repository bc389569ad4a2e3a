// The dialog box built-in with the default theme's "DialogBoxBI": what each
// dialog type shows, and which answer the remote's keys give, to whom.
#include "host/program/tests/screen_builtins_env.h"
#include "interfaces/menu.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::bus::MessageValueText;

using namespace builtintest;

namespace {

// The fixture adds the dialog built-in to the base environment. Its helpers read whatever screen
// the dialog has at that moment, and Screen() is null once an answer was given, so they may be
// called only while a dialog is open.
class DialogBoxTest : public ScreenBuiltinTest {
 protected:
  void SetUp() override {
    ScreenBuiltinTest::SetUp();
    dialog = AddBuiltin<TDialogBoxBI>();
  }
  // The menu is looked up anew at each call, so a later request that brings another screen leaves
  // no stale pointer behind.
  ComPtr<ISolvanMenu> Menu() {
    ComPtr<ISolvanControl> control;
    OleCheck(dialog->Screen()->get_Controls("menu", control.put()));
    return control.As<ISolvanMenu>();
  }
  // The index counts from 0, the first button.
  std::string Caption(int32_t index) {
    ComPtr<ISolvanItem> item;
    OleCheck(Menu()->get_Items(index, item.put()));
    Variant v;
    OleCheck(item->get_Values(Variant("caption"), &v));
    return MessageValueText(v);
  }
  // The names are asked in a fixed order and joined by commas, so the result does not depend on
  // the screen's own order: "yes" and "ok" visible would give "yes,ok", and none visible gives an
  // empty string.
  std::string VisibleActions() {
    std::string out;
    for (const char* name : {"yes", "no", "cancel", "ok"}) {
      VARIANT_BOOL visible = VARIANT_FALSE;
      OleCheck(dialog->Screen()->get_ActionVisible(name, &visible));
      if (visible) out += std::string(out.empty() ? "" : ",") + name;
    }
    return out;
  }
  // Set in SetUp and not deleted here.
  TDialogBoxBI* dialog = nullptr;
};

TEST_F(DialogBoxTest, EachDialogTypeShowsItsModeActionsAndCaptions) {
  struct Case {
    const char* type;  // nullptr: no "dialog-type"
    const char* mode;
    const char* visible;
    const char* first;
    const char* second;
  };
  // The type is matched with its case: "Yes/No" gets the same "okstyle" as a request without a
  // type. The type also decides which captions count: "ok-caption" is sent each time, yet
  // "information" shows no action.
  const Case cases[] = {
      {"yes/no", "yesnostyle", "yes", "Record", ""},
      {nullptr, "okstyle", "", "Fine", ""},
      {"information", "okcancelstyle", "", "", ""},
      {"okcancel", "okcancelstyle", "ok", "", ""},
      {"Yes/No", "okstyle", "", "Fine", ""},
  };
  // No case closes its dialog, so from the second on each request arrives while the one before is
  // still open, and must replace its mode, actions and captions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "(none)");
    // A null type leaves the value out of the request altogether, which is why the two requests
    // are written separately.
    if (c.type)
      Request(asker, "dialogbox.show",
              {{"dialog-type", Variant(c.type)}, {"yes-caption", Variant("Record")}, {"ok-caption", Variant("Fine")},
               {"caption", Variant("Record the film?")}, {"description", Variant("It starts at 20:15.")}});
    else
      Request(asker, "dialogbox.show",
              {{"yes-caption", Variant("Record")}, {"ok-caption", Variant("Fine")},
               {"caption", Variant("Record the film?")}, {"description", Variant("It starts at 20:15.")}});
    // Stops the test before the helpers below go through a null screen; the main log tells why
    // none opened.
    ASSERT_NE(dialog->Screen(), nullptr) << ::testing::PrintToString(logs.Main());
    EXPECT_TRUE(Shown(dialog->Screen()));
    std::string mode;
    OleCheck(Menu()->get_Mode(&mode));
    EXPECT_EQ(mode, c.mode);
    EXPECT_EQ(VisibleActions(), c.visible);
    EXPECT_EQ(Caption(0), c.first);
    EXPECT_EQ(Caption(1), c.second);
    TSolvanScreen* screen = Record(dialog->Screen());
    // The request's "caption" and "description" reach the screen's data under other names,
    // "subtitle" and "desc".
    EXPECT_EQ(ItemText(screen->Data.get(), "subtitle"), "Record the film?");
    EXPECT_EQ(ItemText(screen->Data.get(), "desc"), "It starts at 20:15.");
    EXPECT_EQ(FocusedName(), "menu");
  }
}

TEST_F(DialogBoxTest, TheRemotesKeysGiveTheAnswerOfEachButton) {
  struct Case {
    const char* type;
    std::initializer_list<const char*> keys;
    const char* answer;
  };
  // Two RIGHTs on "okcancel" still give cancel, so the focus stops at the last button; wrapping
  // round would have come back to OK. BACK gives cancel even for "yes/no", whose two buttons are
  // yes and no.
  const Case cases[] = {
      {"yes/no", {"SELECT"}, "dialogbox.event.yes"},
      {"yes/no", {"RIGHT", "SELECT"}, "dialogbox.event.no"},
      {"yes/no", {"RIGHT", "LEFT", "SELECT"}, "dialogbox.event.yes"},
      {"okcancel", {"SELECT"}, "dialogbox.event.ok"},
      {"okcancel", {"RIGHT", "RIGHT", "SELECT"}, "dialogbox.event.cancel"},
      {"information", {"RIGHT", "SELECT"}, "dialogbox.event.cancel"},
      {"", {"SELECT"}, "dialogbox.event.ok"},
      {"", {"RIGHT", "DOWN", "SELECT"}, "dialogbox.event.ok"},  // one button only
      {"yes/no", {"BACK"}, "dialogbox.event.cancel"},
      {"", {"BACK"}, "dialogbox.event.cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " " << ::testing::PrintToString(std::vector<std::string>(
                                                                 c.keys.begin(), c.keys.end())));
    // Answers pile up over the cases, so they are cleared for the count below to cover this one
    // alone.
    answers.clear();
    Request(asker, "dialogbox.show", {{"dialog-type", Variant(c.type)}, {"id", Variant("q7")}});
    ISolvanScreen* screen = dialog->Screen();
    ASSERT_NE(screen, nullptr);
    Commands(c.keys);
    // The common prefix matches each kind of answer, so a count of one also rules out a second
    // answer with another subject.
    const std::vector<TAnswer> got = AnswersTo(asker, "dialogbox.event.");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].subject, c.answer);
    EXPECT_TRUE(AnswersTo(bystander, "dialogbox.event.").empty());
    // Answering ends the request: the dialog forgets both its requester and its screen.
    EXPECT_EQ(dialog->Requester(), 0);
    EXPECT_EQ(dialog->Screen(), nullptr);
  }
}

TEST_F(DialogBoxTest, AnAnswerCarriesTheScreenDataAndCancelCarriesNothing) {
  Request(asker, "dialogbox.show",
          {{"dialog-type", Variant("yes/no")}, {"caption", Variant("Delete?")}, {"description", Variant("For good.")},
           {"id", Variant("q7")}});
  ISolvanScreen* screen = dialog->Screen();
  ASSERT_NE(screen, nullptr);
  Commands({"RIGHT", "SELECT"});
  std::vector<TAnswer> got = AnswersTo(asker, "dialogbox.event.");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "dialogbox.event.no");
  // The request's values come back under their own names and also under those of the screen's
  // data: "Delete?" is expected as "caption" and as "subtitle".
  for (const char* pair : {"subtitle=Delete?", "desc=For good.", "id=q7", "dialog-type=yes/no", "caption=Delete?",
                           "description=For good."})
    EXPECT_TRUE(got[0].Has(pair)) << pair << " in " << ::testing::PrintToString(got[0].values);

  answers.clear();
  Request(asker, "dialogbox.show", {{"dialog-type", Variant("okcancel")}, {"id", Variant("q8")}});
  Commands({"BACK"});
  got = AnswersTo(asker, "dialogbox.event.");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "dialogbox.event.cancel");
  // Not even the id "q8" comes back, so a requester has to recognise a cancel by its subject
  // alone.
  EXPECT_TRUE(got[0].values.empty());
}

TEST_F(DialogBoxTest, CloseAnswersNothingAndStrayActionsAreIgnored) {
  Request(asker, "dialogbox.show", {{"dialog-type", Variant("okcancel")}});
  // Holds a reference of its own, since the screen is still examined after the dialog has been
  // closed.
  ComPtr<ISolvanScreen> screen(dialog->Screen());
  ASSERT_TRUE(Shown(screen.get()));

  // An "action" from anyone but the dialog's screen changes nothing.
  ComPtr<ISolvanMessage> stray = TSolvanMessage::New(queue->Sender(), false, "action", "asker", asker->Handle());
  OleCheck(stray->put_Values(Variant("action"), Variant("ok")));
  // Sent straight to the dialog's handle, with an action name that an "okcancel" dialog would
  // accept, so only the sender gives it away.
  OleCheck(stray->SendTo(static_cast<int32_t>(dialog->Handle())));
  // The checks below look for something absent, so they prove nothing unless the queue has been
  // delivered first.
  queue->Deliver();
  EXPECT_TRUE(AnswersTo(asker, "dialogbox.event.").empty());
  EXPECT_TRUE(Shown(screen.get()));

  // The close comes from the bystander: a dialog can be closed by another than its requester.
  Request(bystander, "dialogbox.close", {});
  EXPECT_FALSE(Shown(screen.get()));
  EXPECT_EQ(dialog->Requester(), 0);
  // The closed screen's action, had it one queued, answers nobody.
  ComPtr<ISolvanMessage> late =
      TSolvanMessage::New(queue->Sender(), false, "action", "screen.DialogBoxBI", Record(screen.get())->Handle());
  // This message bears the name and handle of the dialog's own screen, so it is the closed state,
  // not the sender, that must make the dialog ignore it.
  OleCheck(late->put_Values(Variant("action"), Variant("ok")));
  OleCheck(late->SendTo(static_cast<int32_t>(dialog->Handle())));
  queue->Deliver();
  EXPECT_TRUE(AnswersTo(asker, "dialogbox.event.").empty());
  EXPECT_TRUE(AnswersTo(bystander, "dialogbox.event.").empty());
}

TEST_F(DialogBoxTest, ASecondRequestTakesTheRequesterOver) {
  Request(asker, "dialogbox.show", {{"dialog-type", Variant("okcancel")}});
  Request(bystander, "dialogbox.show", {{"dialog-type", Variant("okcancel")}, {"id", Variant("second")}});
  // The dialog keeps one requester at a time, and the latest request wins.
  EXPECT_EQ(dialog->Requester(), static_cast<int32_t>(bystander->Handle()));
  Commands({"SELECT"});
  // The first requester is not told that it was replaced: it receives neither the answer nor a
  // cancel.
  EXPECT_TRUE(AnswersTo(asker, "dialogbox.event.").empty());
  const std::vector<TAnswer> got = AnswersTo(bystander, "dialogbox.event.");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "dialogbox.event.ok");
  EXPECT_TRUE(got[0].Has("id=second"));
}

}  // namespace
