// The screen object on the real message queue: message order, command
// routing, idle time and time-outs on a manual clock, data, feeds and
// destruction.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/runtime/bus/message_queue.h"
#include "host/screens/screen/solvan_screen.h"
#include "platform/ui/clock.h"
#include "testing/screen_test_env.h"

using solvan::com::ComPtr;
using solvan::oleauto::Variant;
using solvan::objects::OleCheck;
using solvan::bus::MessageTransportFactory;

using namespace screentest;
using solvan::controls::ItemText;

namespace {

// A window with the panel stack a screen expects: one panel shown at a time,
// the ones beneath remembered with their focus.
class TStackForm : public solvan::screens::IScreenForm {
 public:
  explicit TStackForm(ui::Form& form) : form_(form) {}
  ui::Form& Window() override { return form_; }
  bool IsPopup() const override { return false; }
  // The first visible child is the one that gets covered. If it is the panel itself, nothing
  // changes, so showing a shown screen adds no second record. The active control is read before
  // Hide, so the record keeps the focus as it stood while that panel was in view.
  void PushScreen(ui::Control* panel) override {
    for (ui::Control* c : form_.Children()) {
      if (!c->Visible()) continue;
      if (c == panel) return;
      stack_.push_back({c, form_.ActiveControl()});
      c->Hide();
      break;
    }
    panel->Show();
  }
  // The panel's own records leave the stack first, even when it is hidden, so a later pop cannot
  // bring it back. The result tells whether it was visible. Example: with A covered by B the stack
  // holds A and its focus; popping B with show_previous hides B, shows A and returns the focus.
  // Without show_previous, A stays hidden and on the stack.
  bool PopScreen(ui::Control* panel, bool show_previous) override {
    std::erase_if(stack_, [&](const auto& n) { return n.first == panel; });
    if (!panel->Visible()) return false;
    panel->Hide();
    if (show_previous && !stack_.empty()) {
      auto [c, focus] = stack_.back();
      stack_.pop_back();
      c->Show();
      if (focus != nullptr) focus->SetFocus();
    }
    return true;
  }
  void ScreenRemoved(ui::Control* panel) override { PopScreen(panel, true); }

 private:
  ui::Form& form_;
  // Pairs of a covered panel and the control that had the focus, null when there was none; the
  // last pair is the most recently covered.
  std::vector<std::pair<ui::Control*, ui::Control*>> stack_;
};

// Runs one screen against a real queue with two test records: the spy, whose "*" mask lets it
// journal broadcasts, and the owner, whose handle the screen gets on creation. Tests act through
// intf or by sending messages, then read the effects with Seen and OwnerHeard, which deliver the
// queue first.
class ScreenObject : public ScreenTheme {
 protected:
  void SetUp() override {
    ScreenTheme::SetUp();
    delete panel;
    panel = nullptr;
    solvan::screens::SetScreenIdleEvents(true);
    queue = std::make_unique<TMessageQueue>(1, MessageTransportFactory());
    spy = Add("spy", 1, {"*"});
    owner = Add("owner", 25, {});
    // The owner's commands; it hears of focus changes too.
    owner->OnMessage = [this](ISolvanMessage* m) {
      // Describe puts " from " right after the subject, so the prefix with its blank accepts the
      // subject "command" alone and not longer ones that begin with it.
      if (Describe(m).rfind("command ", 0) == 0) owner_heard.push_back(Describe(m));
    };
  }
  void TearDown() override {
    // The screen goes while the queue still exists, because its record sits in that queue and is
    // taken out when the last reference is released. The idle switch outlives a test, so it is
    // turned on again for the next one.
    intf = nullptr;
    queue.reset();
    solvan::screens::SetScreenIdleEvents(true);
    ScreenTheme::TearDown();
  }

  TTestRecord* Add(const std::string& name, int32_t kind, std::vector<std::string> masks) {
    auto* r = new TTestRecord(name, kind, &journal);
    // The masks are complete before the record enters the queue, so there is no moment when it is
    // queued but deaf to its subjects.
    for (const auto& m : masks) r->SubjectMasks().Add(m);
    queue->InsertByKind(r);
    return r;
  }

  // The host's steps: create, queue, build.
  TSolvanScreen* Open(const std::string& name, const std::string& text) {
    Write("default/" + name + ".screen", text);
    // The screen takes its name from the file: "player" is written as default/player.screen and
    // becomes "screen.player", the source name on its messages.
    intf = TSolvanScreen::Create(&stack_form, "", "", Path("default/" + name + ".screen"), Stack(), owner->Handle());
    screen = TSolvanScreen::FromInterface(intf.get());
    queue->InsertByKind(screen->Record());
    screen->Build();
    return screen;
  }

  // Flattens a message to one line that can be compared whole, such as "command from screen.menu
  // command=play". The items come in the fixed order of the list, and those the message lacks are
  // left out.
  static std::string Describe(ISolvanMessage* m) {
    std::string subject, source;
    OleCheck(m->get_Subject(&subject));
    OleCheck(m->get_SourceName(&source));
    std::string out = subject + " from " + source;
    for (const char* name : {"command", "control", "seconds", "data-subject"})
      if (solvan::controls::ItemHas(m, name)) out += std::string(" ") + name + "=" + ItemText(m, name);
    return out;
  }

  // What the spy saw since the last call, subjects only.
  std::vector<std::string> Seen() {
    // Delivery comes first, so messages still queued count too. The four characters cut off are
    // "spy:". The whole journal is then cleared, the other records' lines included, so each call
    // reports just what is new.
    queue->Deliver();
    std::vector<std::string> out;
    for (const std::string& line : journal)
      if (line.rfind("spy:", 0) == 0) out.push_back(line.substr(4));
    journal.clear();
    return out;
  }
  // Delivers as Seen does but leaves the journal alone, so a test that wants both calls this one
  // first or second with the same result. The swap empties the list for the next call.
  std::vector<std::string> OwnerHeard() {
    queue->Deliver();
    std::vector<std::string> out;
    out.swap(owner_heard);
    return out;
  }

  void SendCommand(const std::string& command) {
    auto m = TSolvanMessage::New(queue->Sender(), false, "command", "remote", 999);
    OleCheck(m->put_Values(Variant("command"), Variant(command)));
    OleCheck(m->Send());
    // Delivered before returning, so callers can check focus, visibility and what controls heard
    // straight away.
    queue->Deliver();
  }

  CapturedLogs logs;
  solvan::ui::ManualClock clock;
  // Declared after the clock it refers to, so it is destroyed before it.
  solvan::ui::ScopedClock scoped_clock{clock};
  TStackForm stack_form{form};
  std::unique_ptr<TMessageQueue> queue;
  // The records write here through a pointer. TearDown drops the queue while this list still
  // exists.
  std::vector<std::string> journal;
  std::vector<std::string> owner_heard;
  TTestRecord* spy = nullptr;
  TTestRecord* owner = nullptr;
  ComPtr<ISolvanScreen> intf;
  // Borrowed from intf, which holds the reference: once intf is released this pointer must not be
  // used.
  TSolvanScreen* screen = nullptr;
};

// The four events send one message each, which makes their place among the screen's own messages
// visible to the spy. The first name in first_focus matches no control, so the focus must fall
// through to "b", not to "a", the first in the layout.
const char* const kEventsScreen =
    "<s first_focus=\"nosuch, b\"><events>"
    "<event name=\"on-before-show\"><message message=\"ev.before-show\"/></event>"
    "<event name=\"on-show\"><message message=\"ev.show\"/></event>"
    "<event name=\"on-before-close\"><message message=\"ev.before-close\"/></event>"
    "<event name=\"on-close\"><message message=\"ev.close\"/></event></events>"
    "<cells><cell><probe name=\"a\"/></cell><cell><probe name=\"b\"/></cell></cells></s>";

TEST_F(ScreenObject, ShowAndCloseInTheirOrder) {
  Open("player", kEventsScreen);
  EXPECT_EQ(screen->Name(), "screen.player");
  EXPECT_EQ(screen->GetKind(), 25);
  // Creating, queueing and building a screen broadcasts nothing; the messages start with Show.
  EXPECT_TRUE(Seen().empty());
  ASSERT_EQ(intf->Show(), S_OK);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"ev.before-show", "system.send-plugin-to-top", "screen.showing",
                                              "sounds.screen-open", "screen.show", "ev.show"}));
  EXPECT_EQ(form.ActiveControl(), screen->FindControl("b"));  // the first of first_focus that can take it
  VARIANT_BOOL visible = VARIANT_FALSE;
  ASSERT_EQ(intf->get_Visible(&visible), S_OK);
  EXPECT_EQ(visible, VARIANT_TRUE);
  ASSERT_EQ(intf->Show(), S_OK);
  // A second Show succeeds but is silent: no events, no sound.
  EXPECT_TRUE(Seen().empty());

  VARIANT_BOOL closed = VARIANT_FALSE;
  ASSERT_EQ(intf->Close(VARIANT_TRUE, &closed), S_OK);
  EXPECT_EQ(closed, VARIANT_TRUE);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"ev.before-close", "screen.hiding", "sounds.screen-close",
                                              "screen.close", "ev.close"}));
  ASSERT_EQ(intf->Close(VARIANT_TRUE, &closed), S_OK);
  EXPECT_EQ(closed, VARIANT_FALSE);
  // Closing a hidden screen still runs on-before-close, then reports false and stops there, so
  // handlers of that event must expect it without a close to follow.
  EXPECT_EQ(Seen(), (std::vector<std::string>{"ev.before-close"}));
}

TEST_F(ScreenObject, NoFocusShowsWithoutSoundsOrFocus) {
  Open("quiet", kEventsScreen);
  auto properties = TDictionary::CreateCounted();
  // The property arrives as text. Transparent is not named in the dictionary and must keep its
  // default.
  properties->SetValue("no-focus", Variant("True"));
  screen->ApplyCreationProperties(properties.get());
  EXPECT_TRUE(screen->NoFocus);
  EXPECT_FALSE(screen->Transparent);
  intf->Show();
  const std::vector<std::string> seen = Seen();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "sounds.screen-open"), 0);
  // The layout asks for the focus on "b", and no-focus overrides that.
  EXPECT_EQ(form.ActiveControl(), nullptr);
  VARIANT_BOOL closed;
  intf->Close(VARIANT_FALSE, &closed);
  const std::vector<std::string> after = Seen();
  EXPECT_EQ(std::count(after.begin(), after.end(), "sounds.screen-close"), 0);
}

TEST_F(ScreenObject, CommandRouting) {
  // "go" answers two commands and is global, so it can run whatever control has the focus, unless
  // that control lists the command in non_global: "list" holds back "stop" alone, "star" holds
  // back everything. "local" is not global.
  Open("menu",
       "<s><actions><action name=\"go\" command=\"play, stop\" global=\"true\"><state message=\"did.go\"/></action>"
       "<action name=\"local\" command=\"local\"><state message=\"did.local\"/></action></actions>"
       "<cells><cell><probe name=\"list\" non_global=\"stop\"/></cell><cell><probe name=\"star\" non_global=\"*\"/>"
       "</cell></cells></s>");
  intf->Show();
  Seen();
  const std::string self = "screen.menu";
  // One row for each route a command can take. A forwarded command goes straight to the owner
  // under the screen's name. Otherwise a global action may take it, then the focused control hears
  // it, and what the control leaves unhandled goes to the owner under the control's name with a
  // control item added. MENU also moves the focus from "list" to "star".
  const struct {
    const char* name;
    const char* focus;  // "" no control
    bool forward;
    const char* command;
    std::vector<std::string> heard;  // by the focused control
    std::vector<std::string> owner;
    bool action;  // "did.go" sent
    const char* focus_after;
  } cases[] = {
      {"forwarded", "list", true, "play", {}, {"command from " + self + " command=play"}, false, "list"},
      {"global action", "list", false, "play", {}, {}, true, "list"},
      {"non_global star", "star", false, "play", {"command:play"},
       {"command from star command=play control=star"}, false, "star"},
      {"non_global by name", "list", false, "stop", {"command:stop"},
       {"command from list command=stop control=list"}, false, "list"},
      {"handled by the control", "list", false, "select", {"command:select"}, {}, false, "list"},
      {"not global", "list", false, "local", {"command:local"},
       {"command from list command=local control=list"}, false, "list"},
      {"menu moves the focus", "list", false, "MENU", {"command:MENU"},
       {"command from list command=MENU control=list"}, false, "star"},
      {"no focus, global", "", false, "play", {}, {}, true, ""},
      {"no focus, to the owner", "", false, "other", {}, {"command from " + self + " command=other"}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one shown screen, so forwarding and focus are set afresh for each; otherwise
    // the focus moved by the MENU row would carry over.
    screen->ForwardCommands = c.forward;
    auto* focused = std::string(c.focus).empty() ? nullptr : dynamic_cast<TProbeControl*>(screen->FindControl(c.focus));
    if (focused != nullptr)
      ASSERT_TRUE(focused->SetFocus());
    else
      form.SetActiveControl(nullptr);
    logs.Debug();
    // The log keeps growing over the rows, so the search below starts at the lines added by this
    // command.
    const size_t debug_before = logs.Debug().size();
    if (focused != nullptr) focused->heard.clear();
    SendCommand(c.command);
    if (focused != nullptr) {
      EXPECT_EQ(focused->heard, c.heard);
    }
    // Read before Seen, which clears the journal; this call does not.
    EXPECT_EQ(OwnerHeard(), c.owner);
    const std::vector<std::string> seen = Seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "did.go"), c.action ? 1 : 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "command"), 0);  // always consumed
    EXPECT_EQ(std::string(c.focus_after).empty() ? nullptr : screen->FindControl(c.focus_after),
              form.ActiveControl());
    const std::vector<std::string> debug = logs.Debug();
    const bool nil = std::any_of(debug.begin() + long(debug_before), debug.end(), [](const std::string& l) {
      return l.find("target is nil") != std::string::npos;
    });
    // The log line is expected in the last two rows: no control has the focus and the command is
    // not forwarded, so the screen looks for a target and finds none.
    EXPECT_EQ(nil, focused == nullptr && !c.forward);
  }
}

TEST_F(ScreenObject, IdleEventsAndTimeouts) {
  Open("idle", "<s><cells/></s>");
  std::vector<int> seconds;
  spy->OnMessage = [&](ISolvanMessage* m) {
    std::string subject;
    OleCheck(m->get_Subject(&subject));
    if (subject == "screen.event.idle") seconds.push_back(std::stoi(ItemText(m, "seconds")));
  };
  intf->Show();
  // Steps of one second with a delivery after each, so the events arrive one by one and in order.
  for (int i = 0; i < 45; ++i) {
    clock.Advance(1000);
    queue->Deliver();
  }
  std::vector<int> expected;
  // Idle events come each second from 3 to 20 and then every ten seconds. In 45 seconds that makes
  // 18 events plus those at 30 and 40; seconds 1, 2 and 21 to 29 pass in silence.
  for (int s = 3; s <= 20; ++s) expected.push_back(s);
  expected.insert(expected.end(), {30, 40});
  EXPECT_EQ(seconds, expected);

  // Idle time counts from the last command; -30 closes after 30 idle seconds.
  seconds.clear();
  VARIANT_BOOL closed;
  intf->Close(VARIANT_FALSE, &closed);
  ASSERT_EQ(intf->put_Timeout(-30), S_OK);
  intf->Show();
  // The command after 10 seconds restarts the count. At 29 seconds more the screen has been shown
  // for 39 but idle for 29, so it stays; the next second makes 30 and closes it. Visibility
  // changes inside Advance, without a delivery.
  clock.Advance(10000);
  SendCommand("x");
  clock.Advance(29000);
  EXPECT_TRUE(screen->IsVisible());
  clock.Advance(1000);
  EXPECT_FALSE(screen->IsVisible());
  queue->Deliver();
  EXPECT_EQ(seconds.front(), 3);

  // A positive time-out counts from when it is set and fires once.
  ASSERT_EQ(intf->put_Timeout(5), S_OK);
  // Two seconds pass while hidden and three while shown, which makes the five. After that the
  // time-out is spent, and 20 more seconds leave the reopened screen alone.
  clock.Advance(2000);
  intf->Show();
  clock.Advance(3000);
  EXPECT_FALSE(screen->IsVisible());
  intf->Show();
  clock.Advance(20000);
  EXPECT_TRUE(screen->IsVisible());

  // Without idle events nothing is sent.
  solvan::screens::SetScreenIdleEvents(false);
  intf->put_Timeout(0);
  intf->Close(VARIANT_FALSE, &closed);
  intf->Show();
  // Idle messages still queued from the steps above are delivered and cleared first, or they would
  // be counted as sent with the switch off.
  queue->Deliver();
  seconds.clear();
  clock.Advance(40000);
  queue->Deliver();
  EXPECT_TRUE(seconds.empty());
}

TEST_F(ScreenObject, DataRequestsAndUpdates) {
  Open("data", "<s><cells><cell><probe name=\"a\"/></cell><cell><probe name=\"b\"/></cell></cells></s>");
  auto* a = dynamic_cast<TProbeControl*>(screen->FindControl("a"));
  auto* b = dynamic_cast<TProbeControl*>(screen->FindControl("b"));
  // Has no masks, so it hears just what is addressed to its handle.
  TTestRecord* asker = Add("asker", 25, {});
  std::vector<std::string> answers;
  asker->OnMessage = [&](ISolvanMessage* m) { answers.push_back(Describe(m) + " title=" + ItemText(m, "title")); };
  intf->Show();
  Seen();
  ComPtr<ISolvanItem> data;
  ASSERT_EQ(intf->get_Data(data.put()), S_OK);
  // One change to the data of a shown screen refreshes both controls once, though neither is bound
  // to "title".
  OleCheck(data->put_Values(Variant("title"), Variant("Hello")));
  EXPECT_EQ(a->refreshes, 1);
  EXPECT_EQ(b->refreshes, 1);

  OleCheck(TSolvanMessage::New(queue->Sender(), false, "screen.get-data", "asker", asker->Handle())->Send());
  EXPECT_EQ(Seen(), (std::vector<std::string>{"screen.get-data"}));  // not consumed; the answer goes to the asker
  EXPECT_EQ(answers, (std::vector<std::string>{"screen.data from screen.data title=Hello"}));

  auto set = TSolvanMessage::New(queue->Sender(), false, "screen.set-data", "asker", asker->Handle());
  OleCheck(set->put_Values(Variant("title"), Variant("New")));
  OleCheck(set->Send());
  queue->Deliver();
  // Read through the pointer fetched earlier: set-data changes the live item and does not replace
  // it, so holders see the new values.
  EXPECT_EQ(ItemText(data.get(), "title"), "New");
  EXPECT_EQ(a->refreshes, 2);

  ASSERT_EQ(intf->BeginUpdate(), S_OK);
  // Three changes inside the update leave the count at 2, and EndUpdate makes up for them with a
  // single refresh, to 3.
  for (const char* v : {"1", "2", "3"}) OleCheck(data->put_Values(Variant("n"), Variant(v)));
  EXPECT_EQ(a->refreshes, 2);
  ASSERT_EQ(intf->EndUpdate(), S_OK);
  EXPECT_EQ(a->refreshes, 3);
  EXPECT_EQ(b->refreshes, 3);
}

TEST_F(ScreenObject, FeedsSubscribeWhenLoadedAndFillTheScreenAndAControl) {
  Open("feeds",
       "<s><datafeeds><datafeed subject=\" Now.Playing \"><data source=\"title\" dest=\"song\"/>"
       "<data source=\"album\" dest=\"album\"/></datafeed>"
       "<datafeed subject=\"now.playing\" control=\"list\"><data source=\"artist\" dest=\"who\"/></datafeed>"
       "<datafeed subject=\"now.playing\" control=\"nosuch\"><data source=\"artist\" dest=\"who\"/></datafeed>"
       "</datafeeds><cells><cell><probe name=\"list\" private_data=\"true\"/></cell></cells></s>");
  OleCheck(TSolvanMessage::New(queue->Sender(), true, "plugin.loaded", "system", 1)->SendTo(int32_t(screen->Handle())));
  std::vector<std::string> requests;
  // Set before the delivery, because the screen sends its requests while it handles plugin.loaded.
  spy->OnMessage = [&](ISolvanMessage* m) { requests.push_back(Describe(m)); };
  queue->Deliver();
  // One request for each datafeed element, even the one whose control does not exist. The subject
  // is trimmed and lowered: " Now.Playing " is asked for as "now.playing".
  EXPECT_EQ(std::count(requests.begin(), requests.end(),
                       "datafeed.send-data from screen.feeds data-subject=now.playing"),
            3);
  // Subscribed while hidden, too.
  auto data = TSolvanMessage::New(queue->Sender(), false, "datafeed.data.now.playing", "datafeed", 1);
  OleCheck(data->put_Values(Variant("data-subject"), Variant("now.playing")));
  OleCheck(data->put_Values(Variant("title"), Variant("Song")));
  OleCheck(data->put_Values(Variant("artist"), Variant("Band")));
  OleCheck(data->Send());
  queue->Deliver();
  EXPECT_EQ(ItemText(screen->Data.get(), "song"), "Song");
  // The message carries no "album", yet the destination is written with an empty value, so a field
  // missing from new data does not keep the old text.
  EXPECT_TRUE(screen->Data->HasName("album"));
  EXPECT_TRUE(screen->Data->GetValue("album").IsEmpty());
  auto* list = dynamic_cast<TProbeControl*>(screen->FindControl("list"));
  EXPECT_EQ(ItemText(list->GetPrivateDataItem(), "who"), "Band");
  // The feed for "list" fills that control's private data instead of the screen's. The feed with
  // the unknown control must not fall back to the screen either, or "who" would be here.
  EXPECT_FALSE(screen->Data->HasName("who"));
}

TEST_F(ScreenObject, ReleasingTheLastReferenceDestroysAShownScreen) {
  Open("gone", kEventsScreen);
  ComPtr<ISolvanControl> control;
  // Asked for as "B" and found as "b": control names are matched without regard to case.
  ASSERT_EQ(intf->get_Controls("B", control.put()), S_OK);
  ASSERT_TRUE(control);
  std::string name;
  ASSERT_EQ(control->get_Name(&name), S_OK);
  EXPECT_EQ(name, "b");
  control = nullptr;
  intf->Show();
  Seen();
  const int records = queue->PluginCount();
  // Nothing calls Close here; the release itself closes the shown screen and takes its record out
  // of the queue at once, before a delivery.
  intf = nullptr;
  EXPECT_EQ(queue->PluginCount(), records - 1);
  // On this path screen.close goes out before the closing sound, the reverse of an ordinary Close.
  EXPECT_EQ(Seen(), (std::vector<std::string>{"ev.before-close", "screen.hiding", "screen.close",
                                              "sounds.screen-close", "ev.close"}));
  std::vector<std::string> lines;
  for (const std::string& l : logs.Debug())
    if (l.find("FROM screen.gone") != std::string::npos) lines.push_back(l.substr(l.rfind(" : ") + 3));
  // Stops the test here, since stepping back two from the end below needs at least two lines.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"Destroying screen", "Screen destroyed"}));
  EXPECT_TRUE(form.Children().empty());
}

TEST_F(ScreenObject, ExecuteActionInputAndRefocus) {
  Open("more",
       "<s><actions><action name=\"go\"><state message=\"did.go\"/></action></actions>"
       "<cells><cell><probe name=\"a\"/></cell><cell><probe name=\"b\"/></cell></cells></s>");
  intf->Show();
  Seen();
  auto* a = dynamic_cast<TProbeControl*>(screen->FindControl("a"));
  // Plain broadcasts: the shown screen hears "input" as it hears "screen.*".
  auto send = [&](const char* subject, std::initializer_list<std::pair<const char*, const char*>> values) {
    auto m = TSolvanMessage::New(queue->Sender(), false, subject, "remote", 999);
    for (const auto& [name, value] : values) OleCheck(m->put_Values(Variant(name), Variant(value)));
    OleCheck(m->Send());
    return Seen();
  };
  // The named action runs and the request stops at the screen.
  EXPECT_EQ(send("screen.execute-action", {{"action", "GO"}}), (std::vector<std::string>{"did.go"}));
  // A request for an unknown action is consumed as well: nothing runs and the spy does not see it.
  EXPECT_EQ(send("screen.execute-action", {{"action", "nosuch"}}), (std::vector<std::string>{}));

  // Input goes to the focused control as "control.input"; without a focus it passes on.
  ASSERT_TRUE(a->SetFocus());
  a->heard.clear();
  // Unlike a command, input is not consumed: the control gets its own copy as "control.input" and
  // the spy still sees the broadcast.
  EXPECT_EQ(send("input", {{"command", "7"}}), (std::vector<std::string>{"input"}));
  EXPECT_EQ(a->heard, (std::vector<std::string>{"control.input:7"}));
  form.SetActiveControl(nullptr);
  EXPECT_EQ(send("input", {{"command", "8"}}), (std::vector<std::string>{"input"}));
  EXPECT_EQ(a->heard.size(), 1u);

  // A focused control out of the tab order hands the focus on.
  a->SetTabStop(false);
  // Losing the tab stop does not prevent an explicit SetFocus, which is how the control comes to
  // hold a focus that refocus must move.
  ASSERT_TRUE(a->SetFocus());
  send("screen.refocus", {});
  EXPECT_EQ(form.ActiveControl(), screen->FindControl("b"));
}

}  // namespace
